// main/owned.h: memory a procedure owns, freed on every way out.
//
// A failure unwinds from wherever it is thrown to the library's entry point
// (main/failure.h). A block held through a bare pointer on the way needs a
// catch that frees it and rethrows, and a second list of frees for the way
// out without failure. An owned block frees itself however the procedure
// ends, so neither list is written. It is a std::unique_ptr whose deleter is
// free(): the blocks come from the guarded allocator (myMalloc, myCalloc,
// myRealloc: failure and large-page advice as ever), and a block handed to a
// caller with release() is one the caller frees as before.
#ifndef VOREX_MAIN_OWNED_H
#define VOREX_MAIN_OWNED_H

#include "main/failure.h"

#include <cstdlib>
#include <memory>
#include <type_traits>

struct heap_release {
    void operator()(void *block) const noexcept { free(block); }
};

// An array, and a single record.
template <typename T> using owned = std::unique_ptr<T[], heap_release>;
template <typename T> using owned_record = std::unique_ptr<T, heap_release>;

// The allocator constructs nothing, so only types that need no constructor.
template <typename T> owned<T> owned_malloc(size_t count)
{
    static_assert(std::is_trivial<T>::value, "a block from malloc holds no constructed object");
    return owned<T>((T *)myMalloc(count * sizeof(T)));
}

template <typename T> owned<T> owned_calloc(size_t count)
{
    static_assert(std::is_trivial<T>::value, "a block from calloc holds no constructed object");
    return owned<T>((T *)myCalloc(count, sizeof(T)));
}

template <typename T> owned_record<T> owned_record_malloc()
{
    static_assert(std::is_trivial<T>::value, "a block from malloc holds no constructed object");
    return owned_record<T>((T *)myMalloc(sizeof(T)));
}

// Grows or shrinks `block` to `count` elements. When memory runs out the
// block is kept as it was (realloc leaves it in place) and freed by its owner.
template <typename T> void owned_realloc(owned<T> *block, size_t count)
{
    T *moved = (T *)myRealloc(block->get(), count * sizeof(T));
    (void)block->release();  // already moved or freed by realloc
    block->reset(moved);
}

// A procedure that hands out a block through a pointer-to-pointer parameter,
// its callers freeing it, hands it to an owner instead:
//     owned<int> lower;
//     stereo_compute_disparity_bounds(..., owned_out(lower), ...);
// The block is taken over when the call's statement ends, also when the call
// throws (C++23 names this std::out_ptr).
template <typename Owner> class owned_out_ref {
public:
    explicit owned_out_ref(Owner &owner) : owner_(owner) {}
    owned_out_ref(const owned_out_ref &) = delete;
    owned_out_ref &operator=(const owned_out_ref &) = delete;
    ~owned_out_ref() { owner_.reset(block_); }
    operator typename Owner::pointer *() { return &block_; }

private:
    Owner &owner_;
    typename Owner::pointer block_ = nullptr;
};

template <typename Owner> owned_out_ref<Owner> owned_out(Owner &owner)
{
    return owned_out_ref<Owner>(owner);
}

#endif
