// The fixture backend of the route source: the routes described in the network fixture file.
// Part of vpn/Platform.

// A lookup gives every route of the file; callers filter as they would filter a table dump.
#include <cerrno>

#include "IRouteSource.h"
#include "NetworkFixture.h"

namespace vxplatform {
namespace {

class RouteSourceFixture final : public IRouteSource
{
public:
    explicit RouteSourceFixture(std::shared_ptr<const NetworkFixture> fixture) : m_fixture(std::move(fixture)) {}

    int RoutesTowards(const NetAddress& destination, std::vector<RouteRecord>& routes) const override
    {
        routes.clear();
        if (!m_fixture) return EIO;
        if (!destination.IsSet()) return EINVAL;
        routes = m_fixture->routes;
        return 0;
    }

    int DefaultRoutes(std::vector<RouteRecord>& routes) const override
    {
        routes.clear();
        if (!m_fixture) return EIO;
        for (const auto& route : m_fixture->routes)
            if (route.prefixLength == 0 && !route.cloned) routes.push_back(route);
        return 0;
    }

private:
    std::shared_ptr<const NetworkFixture> m_fixture;
};

}  // namespace

std::unique_ptr<IRouteSource> CreateFixtureRouteSource(std::shared_ptr<const NetworkFixture> fixture)
{
    return std::make_unique<RouteSourceFixture>(std::move(fixture));
}

}  // namespace vxplatform
