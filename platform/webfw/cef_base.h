#pragma once
// webfw: this program's own browser-framework layer over WebKitGTK 4.1 (GTK 3). It gives the
// shell, controller and renderer code the framework shape they were designed against; only the
// types and calls the program uses exist. This header: reference counting.
//
// Objects of the layer are reference counted with thread-safe counts and held by CefRefPtr.
// IMPLEMENT_REFCOUNTING adds the count to a concrete class; the object deletes itself when the
// last reference goes.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

class CefBaseRefCounted {
public:
    virtual void AddRef() const = 0;
    // Returns true when this call dropped the last reference (the object is gone).
    virtual bool Release() const = 0;
    virtual bool HasOneRef() const = 0;
    virtual bool HasAtLeastOneRef() const = 0;

protected:
    virtual ~CefBaseRefCounted() = default;
};

// The older name of the same base, used by interfaces that derive from it virtually.
using CefBase = CefBaseRefCounted;

// The count itself: atomic increments, a decrement with a full barrier.
class CefRefCount {
public:
    void AddRef() const { m_nCount.fetch_add(1, std::memory_order_relaxed); }
    bool Release() const { return m_nCount.fetch_sub(1, std::memory_order_acq_rel) == 1; }
    bool HasOneRef() const { return m_nCount.load(std::memory_order_acquire) == 1; }
    bool HasAtLeastOneRef() const { return m_nCount.load(std::memory_order_acquire) >= 1; }

private:
    mutable std::atomic<int32_t> m_nCount{0};
};

#define IMPLEMENT_REFCOUNTING(ClassName)                                     \
public:                                                                      \
    void AddRef() const override { m_refCount.AddRef(); }                    \
    bool Release() const override {                                          \
        if (m_refCount.Release()) {                                          \
            delete static_cast<const ClassName*>(this);                      \
            return true;                                                     \
        }                                                                    \
        return false;                                                        \
    }                                                                        \
    bool HasOneRef() const override { return m_refCount.HasOneRef(); }       \
    bool HasAtLeastOneRef() const override { return m_refCount.HasAtLeastOneRef(); } \
                                                                             \
private:                                                                     \
    CefRefCount m_refCount

// A strong reference to a reference-counted object.
template <class T>
class CefRefPtr {
public:
    CefRefPtr() = default;
    CefRefPtr(std::nullptr_t) {}
    CefRefPtr(T* object) : m_p(object) {
        if (m_p) m_p->AddRef();
    }
    CefRefPtr(const CefRefPtr& other) : CefRefPtr(other.m_p) {}
    CefRefPtr(CefRefPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    template <class U>
    CefRefPtr(const CefRefPtr<U>& other) : CefRefPtr(other.get()) {}
    template <class U>
    CefRefPtr(CefRefPtr<U>&& other) noexcept : m_p(other.release_unowned()) {}
    ~CefRefPtr() {
        if (m_p) m_p->Release();
    }

    CefRefPtr& operator=(CefRefPtr other) noexcept {
        std::swap(m_p, other.m_p);
        return *this;
    }

    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    void reset() { CefRefPtr().swap(*this); }
    void swap(CefRefPtr& other) noexcept { std::swap(m_p, other.m_p); }

    // Hands the pointer over without touching the count (for moves between pointer types).
    T* release_unowned() { return std::exchange(m_p, nullptr); }

private:
    T* m_p = nullptr;
};

template <class T, class U>
bool operator==(const CefRefPtr<T>& a, const CefRefPtr<U>& b) { return a.get() == b.get(); }
template <class T, class U>
bool operator!=(const CefRefPtr<T>& a, const CefRefPtr<U>& b) { return a.get() != b.get(); }
template <class T>
bool operator==(const CefRefPtr<T>& a, std::nullptr_t) { return a.get() == nullptr; }
template <class T>
bool operator!=(const CefRefPtr<T>& a, std::nullptr_t) { return a.get() != nullptr; }
template <class T>
bool operator==(std::nullptr_t, const CefRefPtr<T>& a) { return a.get() == nullptr; }
template <class T>
bool operator!=(std::nullptr_t, const CefRefPtr<T>& a) { return a.get() != nullptr; }
// Ordered by object identity, so references can key ordered sets and maps.
template <class T>
bool operator<(const CefRefPtr<T>& a, const CefRefPtr<T>& b) { return std::less<T*>()(a.get(), b.get()); }

template <class T>
using CefRawPtr = T*;
