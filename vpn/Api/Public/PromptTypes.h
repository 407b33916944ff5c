// PromptType, ConnectPromptType and UserResponseError: the kinds of a question field, of a whole
// question and of an application's failure to answer. Part of the client API in vpn/Api/Public.
#pragma once

#include <cstdint>

// The kind of one field; it decides which values the field accepts (PromptEntryBase::setValue).
enum PromptType : std::uint32_t
{
    Prompt_Input = 0,      // free text
    Prompt_Password = 1,   // free text, never shown
    Prompt_Banner = 2,     // text to read; not settable
    Prompt_Combo = 3,      // one of a list of options
    Prompt_Header = 4,     // a heading; not settable
    Prompt_Hidden = 5,     // set by the program only
    Prompt_Checkbox = 6,   // "true" or "false"
    Prompt_SsoToken = 7,   // a single sign-on token
};

// The kind of a whole question.
enum ConnectPromptType : std::uint32_t
{
    ConnectPrompt_None = 0,
    ConnectPrompt_Credentials = 1,
    ConnectPrompt_Proxy = 2,
    ConnectPrompt_CertPassword = 3,      // certificate password for an import
    ConnectPrompt_StatusNotice = 4,      // asks nothing
    ConnectPrompt_SsoCredentials = 5,    // credentials with a single sign-on login address
    ConnectPrompt_SsoLogout = 6,
    ConnectPrompt_SsoLogin = 7,
};

// Set by the application when it fails to complete a question.
enum UserResponseError : std::uint32_t
{
    UserResponse_NoError = 0,
    UserResponse_Unexpected = 1,
    UserResponse_ServerCertificate = 2,
    UserResponse_SsoNavigation = 3,
    UserResponse_SsoCookie = 4,
    UserResponse_NavigationTimeout = 5,
    UserResponse_LibrariesMissing = 6,
    UserResponse_ClientCertificate = 7,
    UserResponse_Aborted = 8,
};
