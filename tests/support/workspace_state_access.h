#pragma once
// Test-only writes of the workspace's state tables. The product writes a
// slice's fields only through the slice's own verbs (the setters are not
// public); a test that needs a state the verbs do not reach directly sets
// it here. The product never includes this header.
//
// `owner` is the slice that holds the field, or anything that offers the
// review position (`position()`) for the position's fields.

#include <type_traits>
#include <utility>

#include "workspace/state_table.h"

namespace kelvora {

class WorkspaceStateTestAccess {
public:
    template <auto F, class Owner> static void set(Owner& owner, typename WorkspaceFieldTraits<F>::Type value) {
        table<F>(owner).template set<F>(std::move(value));
    }
    template <auto F, class Owner, class Mutate> static void update(Owner& owner, Mutate&& mutate) {
        table<F>(owner).template update<F>(std::forward<Mutate>(mutate));
    }
    template <auto F, class Owner, class Mutate> static void mutate(Owner& owner, Mutate&& mutate) {
        table<F>(owner).template mutate<F>(std::forward<Mutate>(mutate));
    }

private:
    template <auto F, class Owner> static auto& table(Owner& owner) {
        using Slice = WorkspaceSliceState<decltype(F)>;
        if constexpr (std::is_base_of_v<Slice, Owner>) {
            return static_cast<Slice&>(owner);
        } else {
            return static_cast<Slice&>(owner.position());
        }
    }
};

}  // namespace kelvora
