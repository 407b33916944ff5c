// ScopedDataProtection: setting up the process-wide key manager for a test. Part of tests/support.
#include "ScopedDataProtection.h"

#include <gtest/gtest.h>

namespace vxtest {

ScopedDataProtection::ScopedDataProtection()
{
    CSingletonObfuscationMgr* raw = nullptr;
    const long rc = CSingletonObfuscationMgr::createSingletonInstance(raw, nullptr, 0);
    m_manager.reset(raw);
    EXPECT_EQ(rc, 0) << "CSingletonObfuscationMgr::createSingletonInstance";
    if (rc != 0 || !m_manager) return;
    const long keyRc = m_manager->GenerateSymmetricKey(m_keyRef);
    EXPECT_EQ(keyRc, 0) << "CSingletonObfuscationMgr::GenerateSymmetricKey";
    m_ok = keyRc == 0;
}

}  // namespace vxtest
