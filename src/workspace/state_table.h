#pragma once
// The machinery of the workspace's state tables. Each slice keeps its
// stored values in a table of its own: an X-macro list of (type, name,
// default) from which KELVORA_WORKSPACE_STATE_TABLE generates the slice's
// field enumeration (`<Name>Field`), its plain state struct (`<Name>State`)
// and the per-field traits, so that the change flush can address each field
// by its change key. Types are aliases where a template argument list would
// hold a comma.
//
// WorkspaceSliceState<E> holds one table's values with the copy the last
// flush saw. Its setters follow the flush's rules (change_flush.h): `set`
// compares with == and stores a real change; `update` changes a copy and
// sets it; `mutate` changes the value in place (no copy, no comparison) and
// marks it changed, for large values changed a little at a time.
//
// A field has one writer: the slice that holds the table. The setters are
// protected, so the slice's own members write directly; the rest of the
// slice's folder writes through `writesTo(table)`, whose type,
// WorkspaceStateWriter<E>, is defined only by a header of that folder
// (KELVORA_WORKSPACE_STATE_WRITER, in `<folder>/*_writes.h`) which no other
// folder includes (tests/layering/check_layering.py). Anywhere else the
// writer stays an incomplete type and a write does not compile.
//
// Main thread only. The flush must outlive every state attached to it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "workspace/change_flush.h"

namespace kelvora {

template <class T> struct WorkspaceMemberType;
template <class C, class V> struct WorkspaceMemberType<V C::*> {
    using type = V;
};

// The member and value type of a field, for generic setters.
template <auto F> struct WorkspaceFieldTraits {
    using Table = WorkspaceStateTable<decltype(F)>;
    static constexpr auto member = std::get<static_cast<std::size_t>(F)>(Table::members);
    using Type = typename WorkspaceMemberType<std::remove_const_t<decltype(member)>>::type;
};

// The field's name as written in its table ("filter", "openedBurstID").
template <WorkspaceSliceField E> constexpr std::string_view workspaceFieldName(E field) {
    return WorkspaceStateTable<E>::names[static_cast<std::size_t>(field)];
}

class WorkspaceStateTestAccess;
// The writes of table E outside the slice's own members; see above.
template <class E> class WorkspaceStateWriter;

template <class E> class WorkspaceSliceState : public WorkspaceFlushedFields {
    friend class WorkspaceStateTestAccess;
    friend class WorkspaceStateWriter<E>;

public:
    using Field = E;
    using Table = WorkspaceStateTable<E>;
    using State = typename Table::State;

    WorkspaceSliceState(WorkspaceChangeFlush& flush, State initial)
        : flush_(flush), state_(std::move(initial)), flushed_(state_) {
        WorkspaceChangeKey::registerNames(Table::slice, Table::names);
        flush_.attach(Table::slice, *this);
    }
    ~WorkspaceSliceState() { flush_.detach(Table::slice); }
    WorkspaceSliceState(const WorkspaceSliceState&) = delete;
    WorkspaceSliceState& operator=(const WorkspaceSliceState&) = delete;

    const State& state() const { return state_; }
    WorkspaceChangeFlush& flush() const { return flush_; }
    std::uint64_t revision(E field) const { return flush_.revision(field); }
    bool isDirty(E field) const { return flush_.isDirty(field); }

protected:
    // Stores a field (see the flush's rules).
    template <E F> void set(typename WorkspaceFieldTraits<F>::Type value) {
        constexpr auto member = WorkspaceFieldTraits<F>::member;
        auto& current = state_.*member;
        if (current == value) return;
        current = std::move(value);
        flush_.noteWrite(F, current == flushed_.*member);
    }
    // Copies the field, lets `mutate` change the copy, then sets it.
    template <E F, class Mutate> void update(Mutate&& mutate) {
        auto copy = state_.*WorkspaceFieldTraits<F>::member;
        std::forward<Mutate>(mutate)(copy);
        set<F>(std::move(copy));
    }
    // Lets `mutate` change the field where it is and marks it changed.
    template <E F, class Mutate> void mutate(Mutate&& mutate) {
        std::forward<Mutate>(mutate)(state_.*WorkspaceFieldTraits<F>::member);
        flush_.noteMutation(F);
    }

    // Lets `mutate` change the field where it is, in the flushed copy too:
    // for values that only grow (the viewed photos), so a change costs the
    // change, not a copy of the whole value. Nothing fires; the revision rises.
    template <E F, class Mutate> void mutateWithFlushedCopy(Mutate&& mutate) {
        constexpr auto member = WorkspaceFieldTraits<F>::member;
        mutate(state_.*member);
        mutate(flushed_.*member);
        flush_.raiseRevision(F);
    }

    const State& flushedState() const { return flushed_; }
    State& flushedStateForCommit() { return flushed_; }
    void commitFlushed(std::size_t field) override { Table::copyField(field, state_, flushed_); }

private:
    WorkspaceChangeFlush& flush_;
    State state_;
    // The values the last flush saw.
    State flushed_;
};

// The writer of `table`'s fields; compiles only where the table's folder
// defined its writer.
template <class E> WorkspaceStateWriter<E> writesTo(WorkspaceSliceState<E>& table) {
    return WorkspaceStateWriter<E>(table);
}

}  // namespace kelvora

// ---------------------------------------------------------------- the table macro

#define KELVORA_WORKSPACE_STATE_ENUM_ENTRY(type, name, initial) name,
#define KELVORA_WORKSPACE_STATE_COUNT_ENTRY(type, name, initial) +1
#define KELVORA_WORKSPACE_STATE_MEMBER_ENTRY(type, name, initial) type name = initial;
#define KELVORA_WORKSPACE_STATE_NAME_ENTRY(type, name, initial) std::string_view(#name),
#define KELVORA_WORKSPACE_STATE_POINTER_ENTRY(type, name, initial) &State::name,
#define KELVORA_WORKSPACE_STATE_COPY_ENTRY(type, name, initial) \
    case Field::name:                                           \
        to.name = from.name;                                    \
        return;

// Defines `<Name>Field`, `<Name>State` and WorkspaceStateTable<<Name>Field>
// for the fields of TABLE, in the key block of the slice `sliceID`. Use at
// namespace kelvora scope.
#define KELVORA_WORKSPACE_STATE_TABLE(Name, sliceID, TABLE)                                                     \
    enum class Name##Field : std::uint16_t { TABLE(KELVORA_WORKSPACE_STATE_ENUM_ENTRY) };                      \
    struct Name##State {                                                                                       \
        TABLE(KELVORA_WORKSPACE_STATE_MEMBER_ENTRY)                                                            \
        bool operator==(const Name##State&) const = default;                                                   \
    };                                                                                                         \
    template <> struct WorkspaceStateTable<Name##Field> {                                                      \
        using Field = Name##Field;                                                                             \
        using State = Name##State;                                                                             \
        static constexpr WorkspaceSlice slice = WorkspaceSlice::sliceID;                                       \
        static constexpr std::size_t count = 0 TABLE(KELVORA_WORKSPACE_STATE_COUNT_ENTRY);                     \
        static_assert(count <= workspaceSliceFieldCapacity, "a state table holds more fields than its keys");   \
        static constexpr std::array<std::string_view, count> names{TABLE(KELVORA_WORKSPACE_STATE_NAME_ENTRY)};  \
        static constexpr std::tuple members{TABLE(KELVORA_WORKSPACE_STATE_POINTER_ENTRY)};                      \
        static void copyField(std::size_t field, const State& from, State& to) {                               \
            switch (static_cast<Field>(field)) { TABLE(KELVORA_WORKSPACE_STATE_COPY_ENTRY) }                    \
        }                                                                                                      \
    };

// Defines WorkspaceStateWriter<<Name>Field>: the writes of the table's
// folder outside the slice's members. Use once, at namespace kelvora scope,
// in the folder's own writer header and nowhere else.
#define KELVORA_WORKSPACE_STATE_WRITER(Name)                                                                   \
    template <> class WorkspaceStateWriter<Name##Field> {                                                       \
    public:                                                                                                    \
        explicit WorkspaceStateWriter(WorkspaceSliceState<Name##Field>& table) : table_(table) {}              \
        template <Name##Field F> void set(typename WorkspaceFieldTraits<F>::Type value) {                      \
            table_.template set<F>(std::move(value));                                                          \
        }                                                                                                      \
        template <Name##Field F, class Mutate> void update(Mutate&& mutate) {                                  \
            table_.template update<F>(std::forward<Mutate>(mutate));                                           \
        }                                                                                                      \
        template <Name##Field F, class Mutate> void mutate(Mutate&& mutate) {                                  \
            table_.template mutate<F>(std::forward<Mutate>(mutate));                                           \
        }                                                                                                      \
                                                                                                               \
    private:                                                                                                   \
        WorkspaceSliceState<Name##Field>& table_;                                                              \
    };
