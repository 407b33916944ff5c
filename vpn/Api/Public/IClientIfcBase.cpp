// IClientIfcBase: the defaults of the core's enrollment operations.
// Part of the client API in vpn/Api/Public.
#include "Public/IClientIfcBase.h"

#include "Public/CertObj.h"

void IClientIfcBase::setEnrollClientCert(CertObj* certificate)
{
    delete certificate;
}
