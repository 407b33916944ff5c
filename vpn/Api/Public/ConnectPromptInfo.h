// ConnectPromptInfo: the question an application receives in its prompt callback, fills in
// and hands back. Part of the client API in vpn/Api/Public; see ConnectPromptInfoBase.
#pragma once

#include <string>

#include "Public/ConnectPromptInfoBase.h"

// Adds no state; the same copy and threading rules as ConnectPromptInfoBase.
class ConnectPromptInfo : public ConnectPromptInfoBase
{
public:
    explicit ConnectPromptInfo(const std::string& submitButtonName) : ConnectPromptInfoBase(submitButtonName) {}
    ConnectPromptInfo(const ConnectPromptInfo& other) = default;
    ConnectPromptInfo& operator=(const ConnectPromptInfo& other) = default;
    ~ConnectPromptInfo() override = default;
};
