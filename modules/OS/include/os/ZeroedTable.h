#pragma once

// A fixed-size table of plain records on anonymous pages of its own. The kernel hands those pages
// out zeroed, so the records start as their value-initialised selves without being written, and a
// page costs memory only once a record on it is written: for tables sized for the largest case of
// which a usual run writes a little (the compositor's uniform, clip and mask tables, the overlay's
// frame ring).

#include <cstddef>
#include <new>
#include <sys/mman.h>
#include <type_traits>

namespace os {

template <class T>
class ZeroedTable {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    explicit ZeroedTable(std::size_t count) : count_(count) {
        if (count_ == 0)
            return;
        void* pages = ::mmap(nullptr, bytes(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED)
            throw std::bad_alloc();
        records_ = static_cast<T*>(pages);
    }
    ~ZeroedTable() {
        if (records_ != nullptr)
            ::munmap(records_, bytes());
    }
    ZeroedTable(const ZeroedTable&) = delete;
    ZeroedTable& operator=(const ZeroedTable&) = delete;

    T& operator[](std::size_t i) { return records_[i]; }
    const T& operator[](std::size_t i) const { return records_[i]; }
    T* data() { return records_; }
    const T* data() const { return records_; }
    std::size_t size() const { return count_; }

private:
    std::size_t bytes() const { return count_ * sizeof(T); }

    std::size_t count_;
    T* records_ = nullptr;
};

} // namespace os
