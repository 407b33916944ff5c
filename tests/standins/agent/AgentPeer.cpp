// AgentPeer: the scripted loopback stand-in of the agent service.
// Part of tests/standins/agent.
#include "AgentPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace vxstandin {
namespace {

using Clock = std::chrono::steady_clock;

// Converts a deadline into a poll timeout in milliseconds, clamped at zero so poll never gets a
// negative value, which would mean wait forever; a deadline already 5 ms past yields 0, and poll
// then only checks readiness.
int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Appends the value's raw in-memory bytes, so header fields go out in host byte order, unlike the
// big-endian attribute words built in EncodeFrame.
template <typename T>
void put(ByteVec& out, T value)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    out.insert(out.end(), p, p + sizeof(T));
}

// memcpy reads the value without needing alignment, since header offsets such as 8 or 16 sit
// inside a plain byte array.
template <typename T>
T get(const std::uint8_t* bytes)
{
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

// Waits until fd is readable; false once the deadline has passed or poll fails.
bool waitReadable(int fd, Clock::time_point deadline)
{
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, remainingMs(deadline));
        // A signal interrupt retries with the time still left, recomputed from the same deadline.
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

}  // namespace

// Returns the first attribute with that type, or null; the pointer refers into attributes and
// stays valid only while that vector is unchanged.
const ByteVec* PeerFrame::Find(std::uint16_t attributeType) const
{
    for (const Attribute& a : attributes)
        if (a.first == attributeType) return &a.second;
    return nullptr;
}

// Field sizes add up to 4+2+2+8+4+4+1+1 = 26 bytes, the header length EncodeFrame passes and
// ReadFrame insists on.
ByteVec EncodeHeader(const char magic[4], std::uint16_t headerLength, std::uint16_t payloadLength,
                     std::uint64_t routing, std::uint32_t requestId, std::uint32_t reserved, std::uint8_t type,
                     std::uint8_t id)
{
    ByteVec out(magic, magic + 4);
    put(out, headerLength);
    put(out, payloadLength);
    put(out, routing);
    put(out, requestId);
    put(out, reserved);
    out.push_back(type);
    out.push_back(id);
    return out;
}

ByteVec EncodeFrame(std::uint8_t id, std::uint8_t type, bool response, std::uint64_t routing, std::uint32_t requestId,
                    const std::vector<Attribute>& attributes)
{
    ByteVec payload;
    // Each attribute is a big-endian type word, a big-endian length word, then the value; type
    // 0x0102 with value {0xAA} becomes 01 02 00 01 AA.
    for (const Attribute& a : attributes) {
        payload.push_back(static_cast<std::uint8_t>(a.first >> 8));
        payload.push_back(static_cast<std::uint8_t>(a.first));
        payload.push_back(static_cast<std::uint8_t>(a.second.size() >> 8));
        payload.push_back(static_cast<std::uint8_t>(a.second.size()));
        payload.insert(payload.end(), a.second.begin(), a.second.end());
    }
    // The response flag is the top bit of the type byte, so type 0x05 sent as a response goes out
    // as 0x85.
    ByteVec frame = EncodeHeader("OQVX", 26, static_cast<std::uint16_t>(payload.size()), routing, requestId, 0,
                                 static_cast<std::uint8_t>(type | (response ? 0x80 : 0)), id);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// Appends a terminating zero, so "ab" becomes three bytes 61 62 00.
ByteVec StringBytes(const std::string& text)
{
    ByteVec out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

bool PeerLink::readExactly(std::uint8_t* out, std::size_t length, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t got = 0;
    // Bytes already there are taken at once; poll only when there are none yet.
    while (got < length) {
        // MSG_DONTWAIT keeps recv from blocking past the deadline; an empty socket falls through
        // to waitReadable.
        const ssize_t n = ::recv(m_fd, out + got, length - got, MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        // Zero means the peer closed before all bytes came, and any error other than would-block
        // or interrupt also fails; an interrupt loops back to recv.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
        if (!waitReadable(m_fd, deadline)) return false;
    }
    return true;
}

bool PeerLink::ReadFrame(PeerFrame& out, int timeoutMs)
{
    // Each wait and each readExactly call gets the full timeoutMs afresh, so one frame can take
    // longer than timeoutMs in total.
    std::uint8_t header[26];
    // A frame is awaited; its payload then mostly arrives with its header.
    if (!waitReadable(m_fd, Clock::now() + std::chrono::milliseconds(timeoutMs))) return false;
    if (!readExactly(header, sizeof(header), timeoutMs)) return false;
    std::memcpy(out.magic, header, 4);
    out.headerLength = get<std::uint16_t>(header + 4);
    out.payloadLength = get<std::uint16_t>(header + 6);
    out.routing = get<std::uint64_t>(header + 8);
    out.requestId = get<std::uint32_t>(header + 16);
    out.reserved = get<std::uint32_t>(header + 20);
    out.type = header[24];
    out.id = header[25];
    // On a bad magic or header length, out is left holding the header fields just read.
    if (std::memcmp(out.magic, "OQVX", 4) != 0 || out.headerLength != 26) return false;
    out.payload.assign(out.payloadLength, 0);
    if (out.payloadLength != 0 && !readExactly(out.payload.data(), out.payloadLength, timeoutMs)) return false;
    out.attributes.clear();
    std::size_t at = 0;
    // Fewer than four leftover bytes at the end are ignored rather than rejected.
    while (at + 4 <= out.payload.size()) {
        const std::uint16_t type = static_cast<std::uint16_t>(out.payload[at] << 8 | out.payload[at + 1]);
        const std::size_t length = static_cast<std::size_t>(out.payload[at + 2] << 8 | out.payload[at + 3]);
        // A type word with the top bit set is a two-byte basic value without length.
        if (type & 0x8000) {
            // The low 15 bits are the type and the two length bytes serve as the value; 80 03 00
            // 01 gives attribute 3 with value {00, 01}.
            out.attributes.push_back({static_cast<std::uint16_t>(type & 0x7FFF),
                                      ByteVec(out.payload.begin() + static_cast<long>(at) + 2,
                                              out.payload.begin() + static_cast<long>(at) + 4)});
            at += 4;
            continue;
        }
        // One attribute running past the payload end fails the whole frame.
        if (at + 4 + length > out.payload.size()) return false;
        out.attributes.push_back({type, ByteVec(out.payload.begin() + static_cast<long>(at) + 4,
                                                out.payload.begin() + static_cast<long>(at + 4 + length))});
        at += 4 + length;
    }
    return true;
}

bool PeerLink::Send(const ByteVec& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
        const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Incoming data is read and discarded; true on end of stream or a read error, false if the
// deadline passes first.
bool PeerLink::WaitForClose(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::uint8_t scratch[512];
    for (;;) {
        if (!waitReadable(m_fd, deadline)) return false;
        const ssize_t n = ::recv(m_fd, scratch, sizeof(scratch), 0);
        if (n <= 0) return true;
    }
}

// Resetting to -1 makes a second Close harmless.
void PeerLink::Close()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

// The listener is shut down before the join but closed only after it, so the worker never polls or
// accepts on an already closed descriptor.
AgentPeer::~AgentPeer()
{
    if (m_listener >= 0) ::shutdown(m_listener, SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
    if (m_listener >= 0) ::close(m_listener);
    for (int fd : m_doneFd)
        if (fd >= 0) ::close(fd);
}

// Binding loopback with port zero lets the system choose a free port, read back by getsockname;
// descriptors opened before a failure are left for the destructor.
bool AgentPeer::Start(Script script)
{
    if (::pipe2(m_doneFd, O_CLOEXEC) != 0) return false;
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_listener, 4) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    m_port = ntohs(address.sin_port);
    // The script runs on this worker thread against the one accepted connection and this peer,
    // which is why Expect locks; the pipe byte at the end is written whether or not a connection
    // arrived.
    m_thread = std::thread([this, script = std::move(script)] {
        pollfd entry{m_listener, POLLIN, 0};
        // The test connects within a few seconds or not at all.
        if (::poll(&entry, 1, 10000) == 1) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                PeerLink link(fd);
                script(link, *this);
                link.Close();
            }
        }
        (void)!::write(m_doneFd[1], "x", 1);
    });
    return true;
}

bool AgentPeer::Join(int timeoutMs)
{
    pollfd entry{m_doneFd[0], POLLIN, 0};
    // On timeout the thread keeps running and is joined later by the destructor.
    if (::poll(&entry, 1, timeoutMs) != 1) return false;
    if (m_thread.joinable()) m_thread.join();
    return true;
}

void AgentPeer::Expect(bool condition, const std::string& what)
{
    if (condition) return;
    std::lock_guard<std::mutex> guard(m_lock);
    // Failed checks accumulate as newline-separated text; Errors returns a copy taken under the
    // same lock.
    m_errors += what + "\n";
}

std::string AgentPeer::Errors() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_errors;
}

}  // namespace vxstandin
