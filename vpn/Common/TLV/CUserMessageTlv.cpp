// CUserMessageTlv: the user-message message and its accessors.
// Part of the TLV layer in vpn/Common/TLV.
#include "TLV/CUserMessageTlv.h"

#include "Logging/CAppLog.h"

namespace {

// Attribute types of the user message; each AddMessage call adds a 5 and a 6 as a pair, and each
// AddArgument call adds another 3.
enum : std::uint16_t {
    ATTR_TYPE = 1,
    ATTR_TEXT = 2,
    ATTR_ARGUMENT = 3,
    ATTR_ARGUMENT_COUNT = 4,
    ATTR_MESSAGE = 5,
    ATTR_TRANSLATE = 6,
    ATTR_MESSAGE_COUNT = 7,
};

}  // namespace

CUserMessageTlv::CUserMessageTlv(long& rc, USER_MESSAGE_TYPE type) : CIPCTLV(rc, IPC_MESSAGE_ID::USER_MESSAGE, TYPE)
{
    // A failed base constructor keeps its own code, and no type attribute is added.
    if (rc != 0) return;
    // The enumerators run from 1 to 10 with no gaps, so this bound check is the whole validity
    // test; 0 or 11 is refused.
    if (type < USER_MESSAGE_TYPE_ERROR || type > USER_MESSAGE_TYPE_CRITICAL) {
        rc = TLV_ERROR_BAD_PARAMETER;
        return;
    }
    rc = MapNoMoreData(addBasicValue(ATTR_TYPE, type));
    if (rc != 0) VX_LOG_RC('E', "CIPCTLV::AddAttribute", rc);
}

CUserMessageTlv::CUserMessageTlv(long& rc, const CIpcMessage& message) : CIPCTLV(rc, message)
{
    checkReceived(rc, IPC_MESSAGE_ID::USER_MESSAGE, TYPE);
}

CUserMessageTlv::~CUserMessageTlv() = default;

long CUserMessageTlv::AddMessage(const std::string& text, bool translate)
{
    long rc = setText(ATTR_MESSAGE, text);
    if (rc != 0) {
        VX_LOG_RC('E', "CIPCTLV::addStringValue", rc);
        return rc;
    }
    // The flag is stored as the basic value 1 or 0. If this add fails, the text added just above
    // stays in the list without a flag after it.
    rc = MapNoMoreData(addBasicValue(ATTR_TRANSLATE, translate ? 1 : 0));
    if (rc != 0) VX_LOG_RC('E', "CIPCTLV::AddAttribute", rc);
    return rc;
}

long CUserMessageTlv::GetMessage(unsigned int index, std::string& text, bool& translate) const
{
    long rc = getText(ATTR_MESSAGE, text, index);
    if (rc != 0) {
        VX_LOG_RC('E', "CIPCTLV::getStringValue", rc);
        return rc;
    }
    std::uint16_t flag = 0;
    rc = getBasicAs(ATTR_TRANSLATE, flag, index);
    if (rc != 0) {
        VX_LOG_RC('E', "CTLV::GetInfoByType", rc);
        return rc;
    }
    // Any non-zero flag from the sender counts as true, so a received 2 reads as translate.
    translate = flag != 0;
    return 0;
}

// The constructor applies the 1-to-10 check, but this read does not, so a received type outside
// that range is returned as it stands.
long CUserMessageTlv::GetUserMessageType(USER_MESSAGE_TYPE& type) const { return getBasicAs(ATTR_TYPE, type); }

long CUserMessageTlv::SetMessageCount(std::uint16_t count) { return MapNoMoreData(addBasicValue(ATTR_MESSAGE_COUNT, count)); }
long CUserMessageTlv::GetMessageCount(std::uint16_t& count) const { return getBasicAs(ATTR_MESSAGE_COUNT, count); }
long CUserMessageTlv::SetMessageText(const std::string& text) { return setText(ATTR_TEXT, text); }
long CUserMessageTlv::GetMessageText(std::string& text) const { return getText(ATTR_TEXT, text); }

long CUserMessageTlv::AddArgument(const std::string& argument)
{
    // Each call appends one more argument attribute, and GetArgument's index chooses among them in
    // the order they were added.
    return setText(ATTR_ARGUMENT, argument);
}

long CUserMessageTlv::GetArgument(unsigned int index, std::string& argument) const
{
    return getText(ATTR_ARGUMENT, argument, index);
}

long CUserMessageTlv::SetArgumentCount(std::uint16_t count)
{
    return MapNoMoreData(addBasicValue(ATTR_ARGUMENT_COUNT, count));
}

long CUserMessageTlv::GetArgumentCount(std::uint16_t& count) const { return getBasicAs(ATTR_ARGUMENT_COUNT, count); }
