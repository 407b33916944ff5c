// FreedTextWatch: whether memory the program gave back while a test watched still held a secret.
// Part of tests/support; the global operator new and delete of the test binaries are its own.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace vxtest {

// While it lives, every block released through operator delete (std::string, containers and any
// object of our code; not what C libraries free themselves) is searched for each of the texts
// before it goes back to the allocator, and blocks handed out are zeroed first, so a find is
// never the stale content of an earlier owner. One watch at a time; releases on any thread are
// searched. A test keeps its own copies of the texts alive past the watch, or wipes them.
class FreedTextWatch
{
public:
    // Up to MAX_TEXTS texts of at most MAX_TEXT_LENGTH bytes each.
    explicit FreedTextWatch(std::initializer_list<std::string_view> texts);
    ~FreedTextWatch();
    FreedTextWatch(const FreedTextWatch&) = delete;
    FreedTextWatch& operator=(const FreedTextWatch&) = delete;

    // False where the releases cannot be watched (ThreadSanitizer keeps operator delete for its
    // own bookkeeping); a test then skips.
    static bool Available();
    // The first text found in a released block, in the order given; empty when none was. Not a
    // copy, so that reading it does not release one.
    std::string_view Found() const;

    static constexpr std::size_t MAX_TEXTS = 4;
    static constexpr std::size_t MAX_TEXT_LENGTH = 64;
};

}  // namespace vxtest
