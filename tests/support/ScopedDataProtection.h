// ScopedDataProtection: the process-wide key manager with one session key, for the scope of a
// test, as the agent link would set it up. Part of tests/support.
#pragma once

#include "CSingletonObfuscationMgr.h"
#include "Utility/CInstanceSmartPtr.h"

namespace vxtest {

// Creates the instance and its first session key (a failure is a test failure, and ok() is
// false) and releases the instance at the end of the scope. One at a time per process.
class ScopedDataProtection
{
public:
    ScopedDataProtection();
    bool ok() const { return m_ok; }
    CSingletonObfuscationMgr* manager() const { return m_manager.get(); }
    unsigned int keyRef() const { return m_keyRef; }

private:
    CInstanceSmartPtr<CSingletonObfuscationMgr> m_manager;
    unsigned int m_keyRef = 0;
    bool m_ok = false;
};

}  // namespace vxtest
