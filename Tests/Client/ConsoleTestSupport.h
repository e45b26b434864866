#pragma once
// The services the console needs, without a device: a root server, an input
// server whose queues the tests fill, a UI server, and console controls that
// behave like the UI's Edit and ListBox as far as the console relies on them
// (typed characters and Backspace; lines kept; scrolling recorded).
#include "Client/Console.h"
#include "Client/ConsoleControls.h"
#include "Core/ConsoleTestUtil.h"
#include "Core/RootServer.h"
#include "Input/InputServer.h"
#include "UI/Server.h"
#include "UI/Window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ConsoleTest {

class FakeEdit : public Vask::Window {
public:
    void ProcessInput(Vask::InputEvent& event, Vask::Server*) override
    {
        std::string text = GetCaption();
        if (event.character > 31 && text.size() < 255)
            text += static_cast<char>(event.character);
        if ((event.key == 14 || event.key == 211 || event.character == 8) && !text.empty())
            text.pop_back();
        SetCaption(text.c_str());
    }
    bool active = false;
};

class FakeList : public Vask::Window {
public:
    std::vector<std::string> lines;
    std::vector<uint32_t> colours;
    std::vector<std::string> scrolls;
};

class FakeControls : public Vask::ConsoleControls {
public:
    Vask::Window* GetInput() override { return &input; }
    Vask::Window* GetList() override { return &list; }
    void SetInputActive(bool active) override { input.active = active; }
    void AddLine(const char* text, uint32_t colour) override
    {
        list.lines.emplace_back(text);
        list.colours.push_back(colour);
    }
    void ClearLines() override { list.lines.clear(); }
    void ScrollToTop() override { list.scrolls.emplace_back("top"); }
    void ScrollToBottom() override { list.scrolls.emplace_back("bottom"); }
    void PageUp() override { list.scrolls.emplace_back("page up"); }
    void PageDown() override { list.scrolls.emplace_back("page down"); }

    FakeEdit input;
    FakeList list;
};

// A root server and an input server whose key table and queues the tests
// set; the main log goes to `log`.
class InputServices : public testing::Test {
protected:
    void SetUp() override
    {
        Vask::SetMainLogSink(&log);
        root = new Vask::RootServer();
        input = new Vask::InputServer();
        input->keys = std::make_unique<uint8_t[]>(Vask::INPUT_KEY_COUNT);
    }
    void TearDown() override
    {
        Vask::SetMainLogSink(&log);
        delete input;
        delete root;
        Vask::ResetMainLogSink();
    }

    VaskTest::RecordingSink log;
    Vask::RootServer* root = nullptr;
    Vask::InputServer* input = nullptr;
};

// Those, a UI server and a console over fake controls; `log` is the sink
// the console found in force, so the one it passes every line on to.
class ConsoleServices : public InputServices {
protected:
    void SetUp() override
    {
        InputServices::SetUp();
        ui = new Vask::Server();
        auto owned = std::make_unique<FakeControls>();
        controls = owned.get();
        console = new Vask::Console(std::move(owned));
    }
    void TearDown() override
    {
        delete console;
        delete ui;
        InputServices::TearDown();
    }

    // One frame of the console with a key pressed and a character typed
    // (0 for none), ended as the application ends it.
    void Frame(int16_t key, int16_t character = 0)
    {
        if (key)
            input->pressedKeys.Push(key);
        if (character)
            input->typedChars.Push(character);
        console->Update();
        input->EndFrame();
    }
    void Type(const char* text)
    {
        for (const char* c = text; *c; ++c)
            Frame(0, *c);
    }
    std::string InputText() const { return controls->input.GetCaption(); }

    Vask::Server* ui = nullptr;
    FakeControls* controls = nullptr;
    Vask::Console* console = nullptr;
};

}  // namespace ConsoleTest
