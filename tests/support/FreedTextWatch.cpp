// FreedTextWatch: the replaced global operator new and delete, and the search of what they
// release while a watch lives. Part of tests/support.
#include "FreedTextWatch.h"

#include <malloc.h>
#include <string.h>

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_THREAD__)
#define VX_FREED_TEXT_UNWATCHED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VX_FREED_TEXT_UNWATCHED 1
#endif
#endif

namespace {

using vxtest::FreedTextWatch;

// Written before the watch starts and read only while it runs: the flag orders them.
struct WatchedText
{
    char bytes[FreedTextWatch::MAX_TEXT_LENGTH];
    std::size_t length;
};
WatchedText g_texts[FreedTextWatch::MAX_TEXTS];
std::size_t g_textCount = 0;
std::atomic<bool> g_watching{false};
std::atomic<unsigned> g_found{0};  // bit i: text i was found

[[maybe_unused]] void search(const void* block)
{
    if (block == nullptr || !g_watching.load(std::memory_order_acquire)) return;
    // The whole usable block: what lies past the size asked for is searched too, and was zeroed
    // when the watch handed the block out.
    const std::size_t size = ::malloc_usable_size(const_cast<void*>(block));
    for (std::size_t i = 0; i < g_textCount; ++i)
        if (::memmem(block, size, g_texts[i].bytes, g_texts[i].length) != nullptr)
            g_found.fetch_or(1u << i, std::memory_order_relaxed);
}

}  // namespace

#ifndef VX_FREED_TEXT_UNWATCHED
void* operator new(std::size_t size)
{
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    if (g_watching.load(std::memory_order_acquire)) ::memset(block, 0, ::malloc_usable_size(block));
    return block;
}

void* operator new[](std::size_t size)
{
    return ::operator new(size);
}

// A sanitizer's runtime brings every form of its own: each one is replaced, so that no block is
// taken from one family and given back to the other.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return ::operator new(size, std::nothrow);
}

void operator delete(void* block) noexcept
{
    search(block);
    std::free(block);
}

void operator delete[](void* block) noexcept
{
    ::operator delete(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    ::operator delete(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    ::operator delete(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept
{
    ::operator delete(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    ::operator delete(block);
}
#endif

namespace vxtest {

FreedTextWatch::FreedTextWatch(std::initializer_list<std::string_view> texts)
{
    g_textCount = 0;
    for (const std::string_view text : texts) {
        if (g_textCount == MAX_TEXTS || text.empty() || text.size() > MAX_TEXT_LENGTH) std::abort();
        ::memcpy(g_texts[g_textCount].bytes, text.data(), text.size());
        g_texts[g_textCount].length = text.size();
        ++g_textCount;
    }
    g_found.store(0, std::memory_order_relaxed);
    g_watching.store(true, std::memory_order_release);
}

FreedTextWatch::~FreedTextWatch()
{
    g_watching.store(false, std::memory_order_release);
}

bool FreedTextWatch::Available()
{
#ifdef VX_FREED_TEXT_UNWATCHED
    return false;
#else
    return true;
#endif
}

std::string_view FreedTextWatch::Found() const
{
    const unsigned found = g_found.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < g_textCount; ++i)
        if ((found & (1u << i)) != 0) return std::string_view(g_texts[i].bytes, g_texts[i].length);
    return std::string_view();
}

}  // namespace vxtest
