// Tests of the collective verifier: programs accepted by their code signature, signed scripts by
// their record, the result when neither accepts, timestamps, and the launcher running exactly
// the file it verified.
// Part of tests/CommonCrypt/CodeSign.
// ctest label: crypto
// ctest needs: seams
#include "CodeSign/CVerifyFileSignatureCollective.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <list>
#include <string>

#include "CodeSignFixture.h"
#include "IPC/CProcessApi.h"
#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

using vxtest::KILL_DATE;

// Counts the calls that reach one verifier of the list.
class CountingVerifier final : public IVerifyFileSignature
{
public:
    // Holds the wrapped verifier without deleting it, so the object behind inner must stay valid
    // for every call made through this wrapper.
    explicit CountingVerifier(IVerifyFileSignature* inner) : m_inner(inner) {}
    long IsValid(const char* file, const char* signer, std::uint64_t killDate, const char* identifier,
                 const char* version) override
    {
        // The count goes up before forwarding, so a call that the wrapped verifier refuses is
        // counted as well.
        ++calls;
        return m_inner->IsValid(file, signer, killDate, identifier, version);
    }
    long IsValid(const char* file, std::vector<std::string> signers, std::uint64_t killDate, const char* identifier,
                 const char* version) override
    {
        ++calls;
        return m_inner->IsValid(file, signers, killDate, identifier, version);
    }
    long GetTimestamp(const char* file, std::uint64_t& timestamp) override
    {
        ++calls;
        return m_inner->GetTimestamp(file, timestamp);
    }
    // Calls forwarded since construction or the last Forget; public so the test can read and reset
    // it directly.
    int calls = 0;

private:
    IVerifyFileSignature* m_inner;
};

// The collective with each of its verifiers counted, in the order the collective made them.
class CountedCollective final : public CVerifyFileSignatureCollective
{
public:
    // The base constructor has already filled m_verifiers when this body runs. Each entry is
    // wrapped in a counter, and the list is rebuilt from the counters in the same order, so
    // Counter(0) watches the verifier that the collective asks first.
    CountedCollective()
    {
        for (IVerifyFileSignature* verifier : m_verifiers) m_counters.emplace_back(verifier);
        // Without this clear, the originals would stay in the list next to their counters and be
        // reached uncounted.
        m_verifiers.clear();
        for (CountingVerifier& counter : m_counters) m_verifiers.push_back(&counter);
    }
    CountingVerifier& Counter(std::size_t index) { return *std::next(m_counters.begin(), static_cast<long>(index)); }
    void Forget()
    {
        for (CountingVerifier& counter : m_counters) counter.calls = 0;
    }
    // Leaves the counters alive but unreachable, so the collective then runs with no verifiers at
    // all.
    void Empty() { m_verifiers.clear(); }

private:
    // A list keeps each counter at a fixed address, so the pointers stored in m_verifiers stay
    // valid.
    std::list<CountingVerifier> m_counters;
};

TEST(CVerifyFileSignatureCollective, EitherVerifierAcceptsElseTheLastOneAnswers)
{
    vxtest::CodeSignFixture fixture;
    const std::string program = fixture.File("vxdownloader");
    // A copy of /bin/true gives a real executable for the code-signature path; the other three
    // files are scripts.
    vxtest::WriteBytes(program, vxtest::ReadBytes("/bin/true"));
    vxtest::SignProgram(program);
    const std::string script = fixture.File("vxupdate.sh");
    vxtest::MakeSignedFile(script, {});
    const std::string unsignedScript = fixture.File("plain.sh");
    vxtest::WriteBytes(unsignedScript, vxtest::TextBytes("#!/bin/sh\necho plain\n"));
    const std::string noBlock = fixture.File("noblock.sh");
    // A signed-file body written without any record after it, so only the signature block is
    // missing.
    std::string body = vxtest::SignedBody({});
    vxtest::WriteBytes(noBlock, vxtest::TextBytes(body));

    CountedCollective collective;
    struct Case
    {
        const char* name;
        std::string path;
        long result;
        int signedFileCalls;  // a program is settled by its code signature alone
    } cases[] = {
        {"program", program, 0, 0},
        {"signed script", script, 0, 2},
        {"script without size field", unsignedScript, GLOBAL_ERROR_BAD_HANDLE, 2},
        {"script without signature block", noBlock, TLV_ERROR_NO_ATTRIBUTE, 2},
    };
    // Each case calls both IsValid forms, so every expected count below covers two calls.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        collective.Forget();
        EXPECT_EQ(collective.IsValid(c.path.c_str(), "VXTEAM01", KILL_DATE, nullptr, nullptr), c.result);
        // The first listed signer does not match, so the list form must give the same answer as
        // the single-signer form.
        EXPECT_EQ(collective.IsValid(c.path.c_str(), std::vector<std::string>{"OTHER02", "VXTEAM01"}, KILL_DATE, nullptr,
                                     nullptr),
                  c.result);
        // The first verifier is asked on every call, whatever the file.
        EXPECT_EQ(collective.Counter(0).calls, 2);
        // The second verifier is reached only when the first refuses: zero calls for the program
        // and two for each script. A refused script's result is therefore the second verifier's
        // code.
        EXPECT_EQ(collective.Counter(1).calls, c.signedFileCalls);
    }

    // Starting at 1 shows that the call overwrote the value; for the unsigned script it must come
    // back as 0.
    std::uint64_t timestamp = 1;
    EXPECT_EQ(collective.GetTimestamp(program.c_str(), timestamp), 0);
    EXPECT_NE(timestamp, 0u);
    EXPECT_EQ(collective.GetTimestamp(script.c_str(), timestamp), 0);
    EXPECT_NE(timestamp, 0u);
    EXPECT_EQ(collective.GetTimestamp(unsignedScript.c_str(), timestamp), CERTIFICATE_ERROR_NO_TIMESTAMP);
    EXPECT_EQ(timestamp, 0u);

    collective.Empty();
    // With no verifiers left, even the signed program is refused with CERTIFICATE_ERROR_UNKNOWN.
    EXPECT_EQ(collective.IsValid(program.c_str(), "VXTEAM01", KILL_DATE, nullptr, nullptr), CERTIFICATE_ERROR_UNKNOWN);
    timestamp = 1;
    // An empty collective still clears the timestamp it was handed.
    EXPECT_EQ(collective.GetTimestamp(program.c_str(), timestamp), CERTIFICATE_ERROR_NO_TIMESTAMP);
    EXPECT_EQ(timestamp, 0u);
}

// Swaps the file at a path right after a verification, as an attacker racing the launch would.
class SwappingVerifier final : public IVerifyFileSignature
{
public:
    SwappingVerifier(std::string path, std::string replacement)
        : m_path(std::move(path)), m_replacement(std::move(replacement))
    {
    }
    long IsValid(const char* file, const char* signer, std::uint64_t killDate, const char* identifier,
                 const char* version) override
    {
        // The real verification runs first and its result is returned unchanged; the swap happens
        // only after it, between the check and the launch.
        const long rc = m_collective.IsValid(file, signer, killDate, identifier, version);
        swap();
        return rc;
    }
    long IsValid(const char* file, std::vector<std::string> signers, std::uint64_t killDate, const char* identifier,
                 const char* version) override
    {
        const long rc = m_collective.IsValid(file, signers, killDate, identifier, version);
        swap();
        return rc;
    }
    long GetTimestamp(const char* file, std::uint64_t& timestamp) override
    {
        return m_collective.GetTimestamp(file, timestamp);
    }

private:
    // rename replaces the name in one step, and a file already opened by name keeps its original
    // bytes. EXPECT makes a failed rename fail the test instead of letting it pass with nothing
    // swapped.
    void swap() { EXPECT_EQ(::rename(m_replacement.c_str(), m_path.c_str()), 0); }

    CVerifyFileSignatureCollective m_collective;
    std::string m_path;
    std::string m_replacement;
};

TEST(CVerifyFileSignatureCollective, LauncherRunsOnlyTheFileItVerified)
{
    vxtest::CodeSignFixture fixture;
    const std::string signedRan = fixture.File("signed-ran");
    const std::string swappedRan = fixture.File("swapped-ran");
    // The shell's real file: a verified launch does not follow the /bin/sh symlink.
    const std::string shell = std::filesystem::canonical("/bin/sh").string();
    struct Case
    {
        const char* name;
        bool asArgument;  // the verified file is the shell's argument, not the program
    } cases[] = {{"program", false}, {"argument", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(signedRan.c_str());
        ::unlink(swappedRan.c_str());
        // Rebuilt on each pass, since the previous pass renamed the replacement over this name.
        const std::string script = fixture.File("vxupdate.sh");
        vxtest::SignedFileRecipe recipe;
        // Running the signed bytes leaves signedRan behind and running the replacement leaves
        // swappedRan, so the two marker files tell which bytes executed.
        recipe.commands = "touch '" + signedRan + "'\n";
        vxtest::MakeSignedFile(script, recipe);
        const std::string replacement = fixture.File("replacement");
        vxtest::WriteBytes(replacement, vxtest::TextBytes("#!/bin/sh\ntouch '" + swappedRan + "'\n"));
        ::chmod(replacement.c_str(), 0755);

        // Verification goes through the swapping wrapper, so the name leads to the replacement
        // right after the check and before anything runs.
        SwappingVerifier verifier(script, replacement);
        CProcessApi api;
        ASSERT_EQ(api.SetVerifyFileSignature(&verifier), 0);
        CProcessApi::ProcessAttributes attributes;
        attributes.verifySignature = true;
        attributes.primaryExpectedSigner = "VXTEAM01";
        long rc = 0;
        if (c.asArgument) {
            // Index 1 picks the script, the entry after the shell in the list passed to Launch, as
            // the file to verify.
            attributes.verifiedArgumentIndex = 1;
            rc = api.Launch(attributes, shell.c_str(), script.c_str(), nullptr);
        } else {
            rc = api.Launch(attributes, script.c_str(), nullptr);
        }
        ASSERT_EQ(rc, 0);
        unsigned int exitCode = 99;
        // exitCode starts at 99, so a zero below shows that the wait really wrote it.
        ASSERT_EQ(api.WaitForProcess(attributes.processId, exitCode, nullptr, false, 10000), 0);
        EXPECT_EQ(exitCode, 0u);
        // The signed script ran and the replacement did not, in both the program form and the
        // argument form.
        EXPECT_EQ(::access(signedRan.c_str(), F_OK), 0);
        EXPECT_NE(::access(swappedRan.c_str(), F_OK), 0);
    }

    // A file swapped in before the verification is refused and nothing runs.
    ::unlink(swappedRan.c_str());
    const std::string script = fixture.File("vxupdate.sh");
    vxtest::WriteBytes(script, vxtest::TextBytes("#!/bin/sh\ntouch '" + swappedRan + "'\n"));
    ::chmod(script.c_str(), 0755);
    CVerifyFileSignatureCollective collective;
    CProcessApi api;
    ASSERT_EQ(api.SetVerifyFileSignature(&collective), 0);
    CProcessApi::ProcessAttributes attributes;
    attributes.verifySignature = true;
    attributes.primaryExpectedSigner = "VXTEAM01";
    // The refusal carries the same code that the signed-file verifier gave the script without a
    // size field in the test above.
    EXPECT_EQ(api.Launch(attributes, script.c_str(), nullptr), GLOBAL_ERROR_BAD_HANDLE);
    // No marker file means the refused script never started.
    EXPECT_NE(::access(swappedRan.c_str(), F_OK), 0);
}

}  // namespace
