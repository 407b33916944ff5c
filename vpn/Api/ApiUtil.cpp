// ApiUtil: small copy helpers the client API uses where it hands containers across objects.
// Part of the client API in vpn/Api.
#include "ApiUtil.h"

#include <strings.h>

void ApiUtil::ApiStringListCopy(const std::list<std::string>& source, std::list<std::string>& target)
{
    if (&source == &target) return;
    target.clear();
    target.insert(target.end(), source.begin(), source.end());
}

void ApiUtil::ApiStringMapCopy(const std::map<std::string, std::string>& source,
                               std::map<std::string, std::string>& target)
{
    if (&source == &target) return;
    target.clear();
    target.insert(source.begin(), source.end());
}

bool ApiCaseInsensitiveStringCompare::operator()(const std::string& left, const std::string& right) const
{
    return ::strcasecmp(left.c_str(), right.c_str()) < 0;
}
