#pragma once
// SharedTextList: an immutable list of texts shared by its copies. The
// workspace state holds the opened burst's navigation ids in one; the
// change flush copies every field it commits, and at 20,000 bursts a copy
// of each id would cost the main thread tens of milliseconds per flush.
// Reads like a const std::vector<std::string>. Any thread.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelvora {

class SharedTextList {
public:
    using Texts = std::vector<std::string>;
    using const_iterator = Texts::const_iterator;
    using iterator = const_iterator;
    using value_type = std::string;
    using size_type = std::size_t;

    SharedTextList() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): a vector of texts reads as the list
    SharedTextList(Texts texts)
        : texts_(texts.empty() ? nullptr : std::make_shared<const Texts>(std::move(texts))) {}
    SharedTextList(std::initializer_list<std::string> texts) : SharedTextList(Texts(texts)) {}

    std::size_t size() const { return texts_ ? texts_->size() : 0; }
    bool empty() const { return size() == 0; }
    const std::string& operator[](std::size_t position) const { return (*texts_)[position]; }
    const_iterator begin() const { return texts().begin(); }
    const_iterator end() const { return texts().end(); }
    const Texts& texts() const {
        static const Texts none;
        return texts_ ? *texts_ : none;
    }

    friend bool operator==(const SharedTextList& a, const SharedTextList& b) {
        return a.texts_ == b.texts_ || a.texts() == b.texts();
    }

private:
    std::shared_ptr<const Texts> texts_;
};

}  // namespace kelvora
