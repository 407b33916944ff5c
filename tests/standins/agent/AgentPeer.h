// AgentPeer: a scripted loopback stand-in of the agent service, with a frame encoder and
// decoder of its own (written from the wire format, sharing no code with the system).
// Part of tests/standins/agent.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vxstandin {

using ByteVec = std::vector<std::uint8_t>;
using Attribute = std::pair<std::uint16_t, ByteVec>;

// One frame as the peer read it. Header fields in host order; attributes parsed from the
// payload (big-endian type and length words).
struct PeerFrame
{
    char magic[4] = {};
    std::uint16_t headerLength = 0;
    std::uint16_t payloadLength = 0;
    std::uint64_t routing = 0;
    std::uint32_t requestId = 0;
    std::uint32_t reserved = 0;
    std::uint8_t type = 0;  // with the response flag 0x80
    std::uint8_t id = 0;
    ByteVec payload;
    std::vector<Attribute> attributes;
    // The value of the first attribute of that type, or null.
    const ByteVec* Find(std::uint16_t attributeType) const;
};

// The 26-byte header with every field as given (for malformed frames too).
ByteVec EncodeHeader(const char magic[4], std::uint16_t headerLength, std::uint16_t payloadLength,
                     std::uint64_t routing, std::uint32_t requestId, std::uint32_t reserved, std::uint8_t type,
                     std::uint8_t id);
// A well-formed frame: header and the attributes.
ByteVec EncodeFrame(std::uint8_t id, std::uint8_t type, bool response, std::uint64_t routing, std::uint32_t requestId,
                    const std::vector<Attribute>& attributes);
// A value's host-order bytes.
template <typename T>
ByteVec ValueBytes(const T& value)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    return ByteVec(p, p + sizeof(T));
}
// A narrow string with its terminating zero.
ByteVec StringBytes(const std::string& text);

// The accepted connection, used by the script on the peer's thread.
class PeerLink
{
public:
    explicit PeerLink(int fd) : m_fd(fd) {}
    // Reads one frame within timeoutMs; false on time-out, end of stream or a malformed header.
    bool ReadFrame(PeerFrame& out, int timeoutMs);
    bool Send(const ByteVec& bytes);
    // Reads and discards until the other end closes; false when it stays open past timeoutMs.
    bool WaitForClose(int timeoutMs);
    void Close();
    int fd() const { return m_fd; }

private:
    bool readExactly(std::uint8_t* out, std::size_t length, int timeoutMs);
    int m_fd;
};

// Listens on 127.0.0.1 at an ephemeral port and runs the script on its own thread for the first
// connection. Failed expectations of the script are collected in Errors().
class AgentPeer
{
public:
    using Script = std::function<void(PeerLink&, AgentPeer&)>;

    AgentPeer() = default;
    ~AgentPeer();
    AgentPeer(const AgentPeer&) = delete;
    AgentPeer& operator=(const AgentPeer&) = delete;

    bool Start(Script script);
    unsigned short port() const { return m_port; }
    // Waits up to timeoutMs for the script to finish; false when it has not.
    bool Join(int timeoutMs);
    void Expect(bool condition, const std::string& what);
    std::string Errors() const;

private:
    int m_listener = -1;
    unsigned short m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_lock;
    std::string m_errors;
    int m_doneFd[2] = {-1, -1};  // written once when the script has finished
};

}  // namespace vxstandin
