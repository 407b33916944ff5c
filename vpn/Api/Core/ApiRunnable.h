// ApiRunnable: the work that one ApiThread runs (the agent link, the connection manager's
// worker, the monitoring thread, headend selection). Part of the client API in vpn/Api/Core.
#pragma once

// run() executes on the ApiThread's own thread; stopping it (a flag, an event) is the
// implementer's business before the owner joins the thread.
class ApiRunnable
{
public:
    virtual ~ApiRunnable() = default;
    virtual void run() = 0;
};
