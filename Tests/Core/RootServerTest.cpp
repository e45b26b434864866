/*
 * Checks the root server: path aliases, listeners kept by key, the rule of one instance, and the
 * loop that calls Tick and dispatches messages. Constructing a RootServer makes it the singleton
 * the free functions work on, so a test must destroy its server before another can make one. The
 * loop tests use a real window whose procedure logs messages and passes activation on to the
 * server, while a scripted callback decides what happens in each pass. The command line test needs
 * no server and replaces the process's argument list instead.
 */
#include "Core/Clock.h"
#include "Core/RootServer.h"
#include "Platform/Os/Process.h"
#include "Platform/Os/Timer.h"
#include "Platform/Os/Window.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

class RootServerTest : public testing::Test {
protected:
    Vask::RootServer server;
};

// ---- Path aliases ----

struct ResolveCase {
    const char* text;
    const char* expected;
};

TEST_F(RootServerTest, ResolvesAliasNamesBeforeTheFirstColon)
{
    server.SetPathAlias("scripts", "Data\\Scripts\\");
    server.SetPathAlias("a", "X\\");
    const ResolveCase cases[] = {
        {"scripts:ai.vaskvs", "Data\\Scripts\\ai.vaskvs"},
        {"SCRIPTS:ai.vaskvs", "Data\\Scripts\\ai.vaskvs"},  // names ignore case
        {"nosuch:file.txt", "file.txt"},                     // no alias: the rest
        {"C:\\Data\\x.dds", "\\Data\\x.dds"},                // a drive letter is no alias
        {"a:b:c", "X\\b:c"},                                 // only the first colon counts
        {"scripts:", "Data\\Scripts\\"},
        {":rest", "rest"},
        {"plain\\name.txt", "plain\\name.txt"},
    };
    for (const ResolveCase& c : cases) {
        EXPECT_STREQ(server.ResolvePath(c.text), c.expected) << c.text;
        // The old text shows that ResolvePathTo replaces what the string holds and does not append
        // to it.
        Vask::String out("old");
        server.ResolvePathTo(c.text, &out);
        EXPECT_STREQ(out.c_str(), c.expected) << c.text;
    }
}

TEST_F(RootServerTest, ResolvePathSharesOneBufferAndPassesPlainNamesThrough)
{
    server.SetPathAlias("ui", "Data/UI/");
    const char* plain = "menu.txt";
    EXPECT_EQ(server.ResolvePath(plain), plain);  // the same pointer, not a copy
    const char* unknown = "zz:file";
    // An unknown alias is skipped without building new text: the result points 3 characters into
    // the argument, just behind the colon, and so lives no longer than the argument does.
    EXPECT_EQ(server.ResolvePath(unknown), unknown + 3);

    const char* first = server.ResolvePath("ui:a.txt");
    const char* second = server.ResolvePath("ui:b.txt");
    // Both results are the same buffer, so first now reads as the second path. Code that needs a
    // path beyond the next ResolvePath call must copy it or use the String form.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "Data/UI/b.txt");

    // The free functions work on the singleton.
    EXPECT_STREQ(Vask::ResolvePath("ui:c.txt"), "Data/UI/c.txt");
    Vask::String out;
    EXPECT_STREQ(Vask::ResolvePathString("UI:d.txt", &out), "Data/UI/d.txt");
}

TEST_F(RootServerTest, TooLongResultIsRefusedRatherThanCut)
{
    // 1000 characters of alias and 40 of file name make 1040, more than the shared buffer takes.
    // The result is then an empty string and one warning, as a shortened path could name some
    // other file.
    std::string longPath(1000, 'p');
    server.SetPathAlias("long", longPath.c_str());
    VaskTest::LogCapture sink;
    std::string text = "long:" + std::string(40, 'r');
    EXPECT_STREQ(server.ResolvePath(text.c_str()), "");
    ASSERT_EQ(sink.lines.size(), 1u);
    // With position 0, rfind tries only the start of the line, so this asks for a prefix.
    EXPECT_EQ(sink.lines[0].rfind("WARNING: ", 0), 0u);
    // The String form has no limit.
    Vask::String out;
    server.ResolvePathTo(text.c_str(), &out);
    EXPECT_EQ(std::string(out.c_str()), longPath + std::string(40, 'r'));
}

TEST_F(RootServerTest, SetPathAliasAddsReplacesAndRemovesInPlace)
{
    server.SetPathAlias("one", "1/");
    server.SetPathAlias("two", "2/");
    server.SetPathAlias("three", "3/");
    server.SetPathAlias("never", nullptr);  // unknown name, no path: nothing
    EXPECT_EQ(server.GetAliasCount(), 3);

    server.SetPathAlias("TWO", "22/");  // replaced where it stands
    EXPECT_EQ(server.GetAliasCount(), 3);
    EXPECT_STREQ(server.GetPathAlias("two"), "22/");

    // A null path removes the entry, and the name is again matched without regard to case. The
    // entries behind it must still be found afterwards.
    server.SetPathAlias("One", nullptr);
    EXPECT_EQ(server.GetAliasCount(), 2);
    EXPECT_EQ(server.GetPathAlias("one"), nullptr);
    EXPECT_STREQ(server.GetPathAlias("three"), "3/");
    EXPECT_STREQ(Vask::GetPathAlias("Three"), "3/");
}

TEST_F(RootServerTest, MakeAliasPathWritesPathsUnderTheAliasFolder)
{
    server.SetPathAlias("textures", "Data\\Textures\\");
    Vask::String out;
    // The folder is compared without regard to case. Its 14 characters, the last backslash
    // included, are cut off and the alias name with a colon takes their place.
    server.MakeAliasPath("data\\textures\\wall\\brick.dds", "textures", &out);
    EXPECT_STREQ(out.c_str(), "textures:wall\\brick.dds");
    // A path outside the folder comes back unchanged, as do the too short path and the unknown
    // alias below, so out still holds a path and not an empty string.
    server.MakeAliasPath("Data\\Models\\x.smf", "textures", &out);
    EXPECT_STREQ(out.c_str(), "Data\\Models\\x.smf");
    server.MakeAliasPath("Data\\Tex", "textures", &out);  // shorter than the folder
    EXPECT_STREQ(out.c_str(), "Data\\Tex");
    server.MakeAliasPath("Data\\Textures\\a.dds", "unknown", &out);
    EXPECT_STREQ(out.c_str(), "Data\\Textures\\a.dds");
}

// ---- Listeners ----

class Listener : public Vask::ServerListener {
public:
    // The log is borrowed and shared by all listeners of a test, so the order of its lines is the
    // order of the calls.
    Listener(std::vector<std::string>* log, const char* name) : m_log(log), m_name(name) {}
    int32_t OnServerEvent(int32_t key, int32_t code, void* data, int32_t extra) override
    {
        // Only whether data is null gets written, since an address would differ from run to run.
        m_log->push_back(m_name + ":" + std::to_string(key) + "," + std::to_string(code) + "," +
                         (data ? "data" : "null") + "," + std::to_string(extra));
        return 0;
    }

private:
    std::vector<std::string>* m_log;
    std::string m_name;
};

TEST_F(RootServerTest, DispatchCallsKindOneThenZeroThenTwo)
{
    std::vector<std::string> log;
    Listener a(&log, "a"), b(&log, "b"), c(&log, "c"), d(&log, "d");
    int device = 0;
    EXPECT_FALSE(server.Dispatch(5, 3, &device, 0));  // no entry for the key
    EXPECT_TRUE(server.AddListener(&a, 5, 2));
    EXPECT_TRUE(server.AddListener(&b, 5, 0));
    EXPECT_TRUE(server.AddListener(&c, 5, 1));
    EXPECT_TRUE(server.AddListener(&d, 5, 7));  // other kinds go to the kind-0 list
    EXPECT_TRUE(server.AddListener(&a, 6, 0));
    EXPECT_TRUE(server.Dispatch(5, 3, &device, 0));
    // Added as a, b, c, d with kinds 2, 0, 1 and 7, the listeners are called as c, b, d, a. Within
    // the kind-0 list the order of adding holds. Listener a also stands under key 6, and the lack
    // of a line for it shows that only the dispatched key is served.
    EXPECT_EQ(log, (std::vector<std::string>{"c:5,3,data,0", "b:5,3,data,0", "d:5,3,data,0", "a:5,3,data,0"}));
    EXPECT_TRUE(server.HasListener(&a, 6));
    EXPECT_FALSE(server.HasListener(&c, 6));
}

TEST_F(RootServerTest, RemoveListenerTakesTheFirstOccurrence)
{
    std::vector<std::string> log;
    Listener a(&log, "a"), b(&log, "b");
    EXPECT_FALSE(server.RemoveListener(&a, 9));  // no entry for the key
    server.AddListener(&a, 9, 0);
    server.AddListener(&b, 9, 0);
    server.AddListener(&a, 9, 2);  // the same listener twice
    // One call takes out one entry. Here it is the kind-0 one, as the log below shows: a is still
    // called, but now after b.
    EXPECT_TRUE(server.RemoveListener(&a, 9));
    EXPECT_TRUE(server.HasListener(&a, 9));
    server.Dispatch(9, 4, nullptr, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"b:9,4,null,1", "a:9,4,null,1"}));
    EXPECT_TRUE(server.RemoveListener(&a, 9));
    EXPECT_FALSE(server.HasListener(&a, 9));
    // The result tells whether the key has an entry, not whether a listener was taken out.
    // HasListener answers the latter.
    EXPECT_TRUE(server.RemoveListener(&a, 9));  // the key's entry still exists
}

// ---- Command line ----

TEST(CommandLine, OptionsMatchWholeArgumentsWithoutRegardToCase)
{
    const char* argv[] = {"/opt/game/KorvexAddon", "-LOG", "-windowedx", "-Console"};
    Vask::Os::SetCommandLine(4, argv);
    EXPECT_TRUE(Vask::HasCommandLineOption("-log"));
    EXPECT_TRUE(Vask::HasCommandLineOption("-console"));
    EXPECT_FALSE(Vask::HasCommandLineOption("-windowed"));  // only the start matches
    EXPECT_TRUE(Vask::HasCommandLineOption("/OPT/game/korvexaddon"));  // argument 0 counts
    EXPECT_FALSE(Vask::HasCommandLineOption(nullptr));
    // The argument list is global, so it is emptied again for the tests that follow.
    Vask::Os::SetCommandLine(0, nullptr);
    EXPECT_FALSE(Vask::HasCommandLineOption("-log"));
}

// ---- Construction ----

TEST(RootServerDeathTest, SecondInstanceIsFatal)
{
    Vask::RootServer first;
    // The statement runs in a child process, so the fatal exit does not end the test program. The
    // text is a regular expression, hence the escaped brackets.
    EXPECT_EXIT(Vask::RootServer second, testing::ExitedWithCode(255),
                "Assertion failed! \\(g_opServerSingleton == NULL\\)");
}

TEST(RootServerLifetime, SingletonAndClock)
{
    // Null before and after the block: the constructor sets the singleton and the destructor
    // clears it, which lets each test make a server of its own.
    EXPECT_EQ(Vask::GetRootServer(), nullptr);
    {
        Vask::RootServer server;
        EXPECT_EQ(Vask::GetRootServer(), &server);
        EXPECT_TRUE(server.IsActive());
        EXPECT_TRUE(server.IsStopped());
        EXPECT_LT(Vask::GetTime(), 0.5f);  // the clock was started
    }
    EXPECT_EQ(Vask::GetRootServer(), nullptr);
}

// ---- The loop ----

// Records what the loop does and lets each pass act through a script.
class ScriptedCallback : public Vask::ServerCallback {
public:
    void Tick(float seconds) override
    {
        // The time is stored before the script is called, so the size is the number of the current
        // pass, starting at 1.
        ticks.push_back(seconds);
        if (onTick)
            onTick(static_cast<int>(ticks.size()));
    }
    void OnActivate() override { events.push_back("activate"); }
    void OnDeactivate() override { events.push_back("deactivate"); }

    std::vector<float> ticks;
    std::vector<std::string> events;
    std::function<void(int)> onTick;
};

// Logs each message and turns WM_ACTIVATEAPP into SetActive, where a nonzero wParam means active.
// The window's user data must be a vector of message numbers, as SetUp arranges, because the cast
// cannot check it.
intptr_t ActivationProc(Vask::Os::Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    auto* messages = static_cast<std::vector<uint32_t>*>(Vask::Os::GetWindowUserData(window));
    messages->push_back(message);
    if (message == Vask::Os::WM_ACTIVATEAPP)
        Vask::GetRootServer()->SetActive(wParam != 0);
    return Vask::Os::DefWindowProc(window, message, wParam, lParam);
}

class RootServerLoop : public testing::Test {
protected:
    void SetUp() override
    {
        // The last argument 0 keeps a driver already set in the environment. Otherwise the window
        // opens without a display.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        // The server comes before the window because ActivationProc reaches it through the
        // singleton, and messages may arrive while the window is being made. TearDown destroys
        // them in the reverse order.
        server = new Vask::RootServer();
        server->SetCallback(&callback);
        Vask::Os::WindowDesc desc;
        desc.title = "test";
        desc.width = 64;
        desc.height = 64;
        desc.procedure = ActivationProc;
        desc.userData = &messages;
        window = Vask::Os::CreateMainWindow(desc);
        ASSERT_NE(window, nullptr) << Vask::Os::GetLastErrorText();
        // Drop whatever the window system queued on creation.
        Vask::Os::Message message;
        // Each call takes one message off the queue, which ends the loop. None is dispatched from
        // here, so ActivationProc does not log them.
        while (Vask::Os::PeekMessage(&message)) {
        }
    }
    void TearDown() override
    {
        Vask::Os::DestroyWindow(window);
        delete server;
    }

    VaskTest::LogCapture sink;
    Vask::RootServer* server = nullptr;
    ScriptedCallback callback;
    Vask::Os::Window* window = nullptr;
    std::vector<uint32_t> messages;
};

TEST_F(RootServerLoop, QuitFromTickEndsTheLoopBeforeMessagesAreDispatched)
{
    server->Quit();  // forgotten: Run clears the flag when it starts
    callback.onTick = [&](int pass) {
        if (pass == 1)
            Vask::Os::PostMessage(window, Vask::Os::WM_USER, 1, 0);
        if (pass == 3) {
            Vask::Os::PostMessage(window, Vask::Os::WM_USER, 3, 0);
            server->Quit();
        }
    };
    server->Run();
    EXPECT_EQ(callback.ticks.size(), 3u);
    EXPECT_TRUE(server->IsStopped());
    // The message posted in pass 1 is dispatched after that tick. The one posted in pass 3 is not,
    // because Quit was called in the same tick and the loop looks at the flag before it
    // dispatches.
    EXPECT_EQ(messages, std::vector<uint32_t>{Vask::Os::WM_USER});  // the last one stays queued
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"Server started...", "Server stoped..."}));
}

TEST_F(RootServerLoop, InactiveLoopWaitsWithoutTicksUntilActivated)
{
    std::thread waker;
    callback.onTick = [&](int pass) {
        if (pass == 1) {
            // Dispatched after this tick, the message makes the server inactive and the loop
            // blocks. Only the thread's message wakes it again; without it pass 2, and the Quit in
            // it, would not come.
            Vask::Os::PostMessage(window, Vask::Os::WM_ACTIVATEAPP, 0, 0);
            // Reactivates from another thread while the loop waits.
            waker = std::thread([this] {
                Vask::Os::Sleep(150);
                Vask::Os::PostMessage(window, Vask::Os::WM_ACTIVATEAPP, 1, 0);
            });
        }
        if (pass == 2)
            server->Quit();
    };
    server->Run();
    // The thread is started inside Run, so it can be joined only afterwards. Destroying a
    // std::thread that is still joinable would end the program.
    waker.join();
    ASSERT_EQ(callback.ticks.size(), 2u);
    EXPECT_EQ(callback.events, (std::vector<std::string>{"deactivate", "activate"}));
    // The first pass after reactivation measures only the time since the
    // frame timer was resumed, not the 150 ms spent waiting.
    EXPECT_LT(callback.ticks[1], 0.1f);
    EXPECT_TRUE(server->IsActive());
}

TEST_F(RootServerLoop, SetActiveTellsTheCallbackOnlyOfChanges)
{
    // A new server is already active, so this call reports nothing, just like the second false
    // below.
    server->SetActive(true);
    server->SetActive(false);
    server->SetActive(false);
    server->SetActive(true);
    EXPECT_EQ(callback.events, (std::vector<std::string>{"deactivate", "activate"}));
    server->SetCallback(nullptr);
    server->SetActive(false);  // no callback: only recorded
    EXPECT_FALSE(server->IsActive());
}

}  // namespace
