/*
 * Defines the reference-counting interface, an atomic counter, a macro that wires the counter into
 * a class, and CefRefPtr, the smart pointer that calls AddRef and Release. An object starts with a
 * count of zero and takes its first reference when a CefRefPtr is made from the raw pointer. When
 * Release takes the count to zero, the macro deletes the object.
 */
#pragma once

// Reference counting of browser objects: every browser-side object is shared between threads
// and lives as long as a CefRefPtr holds it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

// Fixed-width aliases in the library's naming, used by the browser headers.
typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uint64;
typedef char16_t char16;

class CefBaseRefCounted
{
public:
    virtual void AddRef() const = 0;
    // True when this call released the last reference (the object is gone).
    virtual bool Release() const = 0;
    virtual bool HasOneRef() const = 0;
    virtual bool HasAtLeastOneRef() const = 0;

protected:
    // Protected so no holder can delete through the interface; deletion is left to Release.
    virtual ~CefBaseRefCounted() {}
};

// Older name of the same interface.
typedef CefBaseRefCounted CefBase;

// Thread-safe count used by IMPLEMENT_REFCOUNTING.
class CefRefCount
{
public:
    // Relaxed ordering is enough here: the caller already holds a reference, so nothing can be
    // freed meanwhile.
    void AddRef() const { count.fetch_add(1, std::memory_order_relaxed); }
    // fetch_sub returns the previous value, so 1 means this call took the count to zero.
    // Acquire-release makes every earlier write by other holders visible to the thread that then
    // deletes. Example: with two holders the count goes 2 to 1 (false), then 1 to 0 (true).
    bool Release() const { return count.fetch_sub(1, std::memory_order_acq_rel) == 1; }
    bool HasOneRef() const { return count.load(std::memory_order_acquire) == 1; }
    bool HasAtLeastOneRef() const { return count.load(std::memory_order_acquire) >= 1; }

private:
    // Mutable so the const AddRef and Release can change it; it starts at zero.
    mutable std::atomic<int> count{0};
};

// Expands inside a class body to the four interface methods and leaves the class in private access
// after it. Release deletes through ClassName, whose destructor is reachable there even though the
// base's is protected.
#define IMPLEMENT_REFCOUNTING(ClassName)                                                           \
public:                                                                                            \
    void AddRef() const override                                                                   \
    {                                                                                              \
        ref_count_.AddRef();                                                                       \
    }                                                                                              \
    bool Release() const override                                                                  \
    {                                                                                              \
        if (ref_count_.Release()) {                                                                \
            delete static_cast<const ClassName *>(this);                                           \
            return true;                                                                           \
        }                                                                                          \
        return false;                                                                              \
    }                                                                                              \
    bool HasOneRef() const override                                                                \
    {                                                                                              \
        return ref_count_.HasOneRef();                                                             \
    }                                                                                              \
    bool HasAtLeastOneRef() const override                                                         \
    {                                                                                              \
        return ref_count_.HasAtLeastOneRef();                                                      \
    }                                                                                              \
                                                                                                   \
private:                                                                                           \
    CefRefCount ref_count_

template <class T> class CefRefPtr
{
public:
    typedef T element_type;

    CefRefPtr() = default;
    CefRefPtr(std::nullptr_t) {}
    // Adopting a raw pointer always takes a reference, so CefRefPtr<X> p(new X) raises the count
    // from 0 to 1.
    CefRefPtr(T *p) : ptr(p)
    {
        if (ptr)
            ptr->AddRef();
    }
    CefRefPtr(const CefRefPtr &other) : CefRefPtr(other.ptr) {}
    // Moves take the pointer without touching the count and leave the source null.
    CefRefPtr(CefRefPtr &&other) noexcept : ptr(other.ptr) { other.ptr = nullptr; }
    template <class U> CefRefPtr(const CefRefPtr<U> &other) : CefRefPtr(other.get()) {}
    // release() hands over the source's reference, so the count stays the same.
    template <class U> CefRefPtr(CefRefPtr<U> &&other) : ptr(other.release()) {}
    ~CefRefPtr()
    {
        if (ptr)
            ptr->Release();
    }

    CefRefPtr &operator=(T *p)
    {
        // The new pointer gets AddRef before the old one is released, so assigning a pointer to
        // itself goes 1, 2, 1 instead of reaching zero and deleting the object.
        if (p)
            p->AddRef();
        T *old = ptr;
        ptr = p;
        if (old)
            old->Release();
        return *this;
    }
    CefRefPtr &operator=(std::nullptr_t) { return *this = static_cast<T *>(nullptr); }
    CefRefPtr &operator=(const CefRefPtr &other) { return *this = other.ptr; }
    CefRefPtr &operator=(CefRefPtr &&other) noexcept
    {
        // Without this check, moving into itself would null ptr and then release the object it
        // still points to.
        if (this != &other) {
            T *old = ptr;
            ptr = other.ptr;
            other.ptr = nullptr;
            if (old)
                old->Release();
        }
        return *this;
    }
    template <class U> CefRefPtr &operator=(const CefRefPtr<U> &other)
    {
        return *this = static_cast<T *>(other.get());
    }

    T *get() const { return ptr; }
    // The implicit conversion lets a CefRefPtr be tested in conditions and passed where a raw
    // pointer is taken; the raw pointer carries no reference of its own.
    operator T *() const { return ptr; }
    T &operator*() const { return *ptr; }
    T *operator->() const { return ptr; }

    // Gives up the reference without releasing it.
    T *release()
    {
        // The caller now owns one reference and must balance it with Release or by handing it to
        // another CefRefPtr.
        T *p = ptr;
        ptr = nullptr;
        return p;
    }
    void swap(CefRefPtr &other) noexcept { std::swap(ptr, other.ptr); }

private:
    T *ptr = nullptr;
};

// Equality compares addresses, not contents.
template <class T, class U> bool operator==(const CefRefPtr<T> &a, const CefRefPtr<U> &b)
{
    return a.get() == b.get();
}
template <class T, class U> bool operator!=(const CefRefPtr<T> &a, const CefRefPtr<U> &b)
{
    return a.get() != b.get();
}
template <class T> bool operator==(const CefRefPtr<T> &a, std::nullptr_t)
{
    return a.get() == nullptr;
}
template <class T> bool operator!=(const CefRefPtr<T> &a, std::nullptr_t)
{
    return a.get() != nullptr;
}
// Ordering by address lets CefRefPtr serve as a key in ordered containers.
template <class T> bool operator<(const CefRefPtr<T> &a, const CefRefPtr<T> &b)
{
    return a.get() < b.get();
}
