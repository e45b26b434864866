#pragma once
// The one way a lower library calls a higher one (docs/conventions.md, "Calls
// upward"). The lower library declares the interface of what it needs; the
// interface's own bodies do nothing and answer "nothing" (null, false, zero),
// so the interface itself is the do-nothing default. A slot holds that default
// from the start, the owner of the higher subsystem installs its own
// implementation and puts the default back when it goes. Callers call through
// the slot and never test for null:
//
//     // In the lower library's header:
//     class LevelLink {
//     public:
//         virtual ~LevelLink() = default;
//         virtual GameLevel* CreateLevel() { return nullptr; }
//     };
//     inline constinit ServiceSlot<LevelLink> g_LevelLink;
//
//     // Callers, anywhere at or above that library:
//     GameLevel* level = g_LevelLink->CreateLevel();
//
//     // The owner, at start-up and shutdown:
//     g_LevelLink.Install(&levels);
//     g_LevelLink.Install(nullptr);
//
// A slot is a global for a service of the program, and a member for the
// partner of one object (the application the root server drives).

namespace Vask {

template <class Interface>
class ServiceSlot {
public:
    constexpr ServiceSlot() = default;
    ServiceSlot(const ServiceSlot&) = delete;
    ServiceSlot& operator=(const ServiceSlot&) = delete;

    Interface* operator->() const { return m_pCurrent; }
    Interface& Get() const { return *m_pCurrent; }

    // Null puts the do-nothing default back.
    void Install(Interface* implementation) { m_pCurrent = implementation ? implementation : &m_Default; }
    bool IsInstalled() const { return m_pCurrent != &m_Default; }

private:
    Interface m_Default;
    Interface* m_pCurrent = &m_Default;
};

}  // namespace Vask
