// COpaqueDataAccessorBase: the non-template accessors.
// Part of vpn/Common/Utility.
#include "Utility/COpaqueDataAccessorBase.h"

#include "Utility/SecureWipe.h"

// Logs a failed store under the helper's name and passes the code on unchanged, so each SetData
// overload can return this call's result directly.
long COpaqueDataAccessorBase::logSet(long rc)
{
    if (rc != 0) VX_LOG_RC('E', "COpaqueDataAccessorBase::setDataHelper", rc);
    return rc;
}

long COpaqueDataAccessorBase::GetData(std::uint32_t type, bool& value, std::uint32_t occurrence) const
{
    // value is cleared before the read, so a failed read always leaves it false.
    value = false;
    unsigned char byte = 0;
    std::uint64_t size = 1;
    const long rc = getDataHelper(type, &byte, size, occurrence, 0);
    if (rc != 0) {
        VX_LOG_RC('E', "COpaqueDataAccessorBase::getDataHelper", rc);
        return rc;
    }
    // The size check makes an empty stored attribute read as false.
    value = size != 0 && byte != 0;
    return 0;
}

long COpaqueDataAccessorBase::getVariableData(std::uint32_t type, std::string& value, std::uint32_t occurrence) const
{
    // The first call has a null buffer and only asks for the length. Empty data answers 0 at once
    // and leaves text empty, so value becomes an empty string.
    std::uint64_t size = 0;
    long rc = getDataHelper(type, nullptr, size, occurrence, 0);
    std::string text;
    if (rc == GLOBAL_ERROR_INSUFFICIENT_BUFFER) {
        text.resize(size);
        rc = getDataHelper(type, reinterpret_cast<unsigned char*>(text.data()), size, occurrence, 0);
        // The second call may report fewer bytes than the first, so text is trimmed to what was
        // actually copied.
        if (rc == 0) text.resize(size);
    }
    if (rc != 0) {
        VX_LOG_RC('E', "COpaqueDataAccessorBase::getDataHelper", rc);
        VX_LOG_RC('E', "CAbstractDataSerializer::getVariableData", rc);
        VxSecureWipe(text.data(), text.size());
        return rc;
    }
    value.swap(text);
    // After the swap, text holds value's former contents, which are wiped here.
    VxSecureWipe(text.data(), text.size());
    return 0;
}
