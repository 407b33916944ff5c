// IClientIfcBase: the defaults of the core's enrollment operations.
// Part of the client API in vpn/Api.
#include "IClientIfcBase.h"

#include "CertObj.h"

void IClientIfcBase::setEnrollClientCert(CertObj* certificate)
{
    delete certificate;
}
