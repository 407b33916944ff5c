// CCommandShell: runs one constant shell command line and captures its standard output.
// Part of vpn/Common/Utility.
#pragma once

#include <fstream>
#include <list>
#include <mutex>
#include <ostream>
#include <string>

// For constant command lines only: the text goes to "/bin/sh -c" as it stands, so no data from
// outside may ever be part of it (launch such programs with an argument vector through
// CProcessApi). The child inherits only descriptors 0 to 2: the caller's standard input and
// error, and the pipe as standard output. Each object is used by one thread at a time.
class CCommandShell
{
public:
    CCommandShell() = default;
    explicit CCommandShell(const char* command);
    virtual ~CCommandShell() = default;

    // Runs the object's command; GLOBAL_ERROR_NOT_INITIALIZED (output untouched) when it is
    // empty. Otherwise output is replaced by everything captured, whatever the result.
    // timeLimitSeconds 0 means no limit.
    [[nodiscard]] long Execute(std::string& output, unsigned int timeLimitSeconds);
    // GLOBAL_ERROR_BAD_PARAMETER for a null command.
    [[nodiscard]] long Execute(const char* command, std::ostream& out, unsigned int timeLimitSeconds);
    [[nodiscard]] long Execute(std::ofstream& out, unsigned int timeLimitSeconds);
    // Without a time limit; on success the output's complete lines are appended to lines.
    [[nodiscard]] long Execute(std::list<std::string>& lines);
    [[nodiscard]] long Execute(const char* command, std::list<std::string>& lines);
    // Runs as lines and logs the command, the milliseconds it took and the output.
    [[nodiscard]] long ExecuteAndLogResults();

    // Appends each line-feed-terminated line (cut at its first carriage return); text after
    // the last line feed is not a line.
    static void ExtractLines(const std::string& text, std::list<std::string>& lines);
    // Reads until the command closes its output, then reaps it. The exit status is not looked
    // at: a command that runs but fails gives 0.
    [[nodiscard]] static long ExecuteNoTimeoutHelper(const char* command, std::ostream& out);
    // Reads for at most timeLimitSeconds; then the shell is killed, reaped, and the result is
    // GLOBAL_ERROR_UNEXPECTED. The child is reaped on every path.
    [[nodiscard]] static long ExecuteTimeoutHelper(const char* command, std::ostream& out,
                                                   unsigned int timeLimitSeconds);

    // Serialises pipe creation and fork of the timed runs.
    static std::mutex sm_forkMutex;

private:
    std::string m_command;
};
