// auto_cfref: the owner of one CoreFoundation reference, released on destruction.
// Part of vpn/Common/Conversion; used wherever platform values cross into our code.
#pragma once

#include "CoreFoundation/VxCoreFoundation.h"

// Holds one reference of type T (a CoreFoundation reference type) or none. Built from a
// reference obtained through a Create or Copy function it adopts that reference; copies retain.
// Not thread-safe: a holder shared between threads needs a lock of its user's.
template <typename T>
class auto_cfref
{
public:
    auto_cfref() = default;
    explicit auto_cfref(T reference) : m_ref(reference) {}
    auto_cfref(const auto_cfref& other) : m_ref(other.m_ref) { retain(); }
    auto_cfref(auto_cfref&& other) noexcept : m_ref(other.m_ref) { other.m_ref = nullptr; }
    ~auto_cfref() { release(); }

    auto_cfref& operator=(const auto_cfref& other)
    {
        if (this != &other) {
            if (other.m_ref != nullptr) CFRetain(other.m_ref);
            release();
            m_ref = other.m_ref;
        }
        return *this;
    }
    auto_cfref& operator=(auto_cfref&& other) noexcept
    {
        if (this != &other) {
            release();
            m_ref = other.m_ref;
            other.m_ref = nullptr;
        }
        return *this;
    }

    // Gives the held reference back; the holder is then empty.
    void release()
    {
        if (m_ref != nullptr) CFRelease(m_ref);
        m_ref = nullptr;
    }
    // Adds a reference to the held object (nothing when empty).
    void retain()
    {
        if (m_ref != nullptr) CFRetain(m_ref);
    }
    // Drops the held reference and adopts reference.
    void reset(T reference = nullptr)
    {
        release();
        m_ref = reference;
    }
    // Hands the reference out without releasing it; the holder is then empty.
    T detach()
    {
        T reference = m_ref;
        m_ref = nullptr;
        return reference;
    }
    T get() const { return m_ref; }
    // For out-parameters of Create/Copy functions: drops the held reference first.
    T* receive()
    {
        release();
        return &m_ref;
    }
    explicit operator bool() const { return m_ref != nullptr; }

private:
    T m_ref = nullptr;
};
