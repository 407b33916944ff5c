// TemplateIdentifier: one certificate-template rule of a profile's certificate match criteria.
// Part of the client API in vpn/Api/Certs.
#include "Certs/TemplateIdentifier.h"

const std::string TemplateIdentifier::sm_tstrTemplateIdentifier = "TemplateIdentifier";
const std::string TemplateIdentifier::sm_tstrTemplateIdentifierDef = "TemplateIdentifierDefinition";
const std::string TemplateIdentifier::sm_tstrOper = "Operator";
const std::string TemplateIdentifier::sm_tstrEqual = "Equal";
const std::string TemplateIdentifier::sm_tstrNotEqual = "NotEqual";
const std::string TemplateIdentifier::sm_tstrInclude = "Include";
const std::string TemplateIdentifier::sm_tstrDelimeter = ",";
