// CAppLogCustomConfig: the per-component verbose levels, read once from the level file.
// Part of the logging core in vpn/Common/Logging.
#pragma once

#include <map>
#include <string>

#include "Logging/LogComponents.h"

struct CustomLogComponent
{
    const char* name;
    CUST_LOG_COMPONENT component;
    CUST_LOG_LEVEL defaultLevel;
};

// Created and deleted by CAppLog under its lock; read by any thread afterwards without a lock,
// so it is never changed once built. The level file is outside input: a bad member is logged
// and skipped, a bad file leaves every level at its default.
class CAppLogCustomConfig
{
public:
    CAppLogCustomConfig();

    const std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL>& GetConfiguration() const { return m_configuration; }
    // "unknown" for a number without a name.
    std::string GetComponentName(CUST_LOG_COMPONENT component) const;
    // CUST_LOG_NONE for an unknown name.
    CUST_LOG_COMPONENT GetComponentID(const std::string& name) const;

    static const CustomLogComponent sm_componentsList[25];

    // Applies the members of a level file's text over the current levels: 0, or
    // APPLOGCUSTOMCONFIG_ERROR_UNEXPECTED (logged) for text that is not a usable JSON object.
    // Only while the object is not yet published to other threads.
    [[nodiscard]] long ParseConfiguration(const std::string& contents);
    // The level file of the install directory.
    static std::string getConfigurationFilePath();

private:
    void initConfigurationMap();
    // Fills the configuration from the level file: 0; APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_FOUND
    // without a file; another code (every level at its default) when the file is unusable.
    [[nodiscard]] long loadConfigurationFromFile();
    [[nodiscard]] long getConfigurationFileContents(std::string& contents) const;
    void logConfigurationMap() const;

    std::map<std::string, CUST_LOG_COMPONENT> m_names;
    std::map<CUST_LOG_COMPONENT, std::string> m_numbers;
    std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL> m_defaults;
    std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL> m_configuration;
};
