// AgentScript: the stand-in's rules, the messages they build and the transcript lines it writes.
// Part of the agent stand-in in tests/standins/agent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "IDataCrypt.h"
#include "IPC/CIpcMessage.h"
#include "IPC/CIpcResponseInfo.h"

namespace vxstandin {

// One attribute of a scripted message: "N:KIND=VALUE" with KIND one of u8, u16, u32, i32, u64
// (host-order numbers), bool (one byte), str (text and its zero byte), raw (text without it),
// hex (bytes) or basic (a 16-bit basic value). Text is percent-decoded ("%20" is a space).
struct ScriptAttribute
{
    std::uint16_t type = 0;
    bool basic = false;
    std::uint16_t basicValue = 0;
    std::vector<unsigned char> bytes;
};

// "on EVENT ACTION [protected] ARGS...", one per line; '#' starts a comment. Events:
// "keyexchange" (a session key was taken from a client), "recv:ID" (a message with that id
// arrived) and "recv:ID@N" (the Nth message with that id arrived, counted from 1). Actions:
// "send ID TYPE ATTRS..." (a notification to every connection that negotiated TYPE), "request
// ID TYPE ATTRS..." (a request expecting an answer), "reply ID ATTRS..." (the answer to the
// message that triggered the rule, of the type of its id), "incapable" (refuse it) and "ignore"
// (take it and send nothing at all). A STATE request no rule
// handles is answered with the last state sent; "on recv:15 ignore" keeps the stand-in from
// answering one, so that the initial state is the only state a client ever gets from it.
// "protected" encrypts every value with the session key.
struct ScriptRule
{
    enum Action
    {
        SEND,
        REQUEST,
        REPLY,
        INCAPABLE,
        IGNORE
    };
    std::string event;
    Action action = SEND;
    bool isProtected = false;
    unsigned int id = 0;
    unsigned int type = 0;
    std::vector<ScriptAttribute> attributes;
    int line = 0;
};

// Reads a script; false with a message naming the line on the first malformed one.
bool ParseScript(const std::string& text, std::vector<ScriptRule>& rules, std::string& error);
bool ParseAttribute(const std::string& token, ScriptAttribute& out);

// The message type the system's message classes give id, or fallback for an id without a class.
unsigned int MessageTypeOfId(unsigned int id, unsigned int fallback);

// Frames the rule's message; factory protects its values. A reply answers request (the message
// that triggered the rule): it takes its routing, and the type of its id (MessageTypeOfId, with
// the request's own type as the fallback).
long BuildMessage(const ScriptRule& rule, const CIpcMessage* request, DataCryptFactory factory,
                  CIpcMessagePtr& out);

// One transcript line: header fields, then every attribute as TYPE=#VALUE (basic value),
// TYPE="TEXT" (printable text with its zero byte) or TYPE=HEX. With a factory the values are
// decrypted first; a value that does not decrypt shows as TYPE=!undecryptable. With a
// credentialFactory the proxy credentials encrypted one by one (start parameters 30 to 32, a
// proxy answer's 4 to 6) show decrypted as TYPE=dec"TEXT" (or dec and hex).
std::string DescribeMessage(const CIpcMessage& message, DataCryptFactory factory,
                            DataCryptFactory credentialFactory = nullptr);

}  // namespace vxstandin
