// CInstanceSmartPtr: the holder of one acquisition of a process-wide instance.
// Part of the runtime foundation in vpn/Common/Utility.
#pragma once

#include <utility>

// Holds what an acquireInstance (or createSingletonInstance) returned and gives it back with
// releaseInstance when destroyed, reset or assigned. Not shared: one holder per acquisition,
// used by one thread at a time.
template <typename T>
class CInstanceSmartPtr
{
public:
    explicit CInstanceSmartPtr(T* instance = nullptr) : m_pInstance(instance) {}
    virtual ~CInstanceSmartPtr() { reset(); }
    CInstanceSmartPtr(const CInstanceSmartPtr&) = delete;
    CInstanceSmartPtr& operator=(const CInstanceSmartPtr&) = delete;
    CInstanceSmartPtr(CInstanceSmartPtr&& other) noexcept : m_pInstance(std::exchange(other.m_pInstance, nullptr)) {}
    CInstanceSmartPtr& operator=(CInstanceSmartPtr&& other) noexcept
    {
        if (this != &other) reset(std::exchange(other.m_pInstance, nullptr));
        return *this;
    }
    // Takes over a newly acquired instance and releases the one held before, even when both
    // are the same object: each acquisition is released exactly once.
    CInstanceSmartPtr& operator=(T* instance)
    {
        reset(instance);
        return *this;
    }
    void reset(T* instance = nullptr)
    {
        T* previous = std::exchange(m_pInstance, instance);
        if (previous != nullptr) previous->releaseInstance();
    }

    T* get() const { return m_pInstance; }
    T* operator->() const { return m_pInstance; }
    T& operator*() const { return *m_pInstance; }
    explicit operator bool() const { return m_pInstance != nullptr; }
    bool operator!() const { return m_pInstance == nullptr; }

private:
    T* m_pInstance;
};
