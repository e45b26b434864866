#pragma once
// The object class factories: one per family of placed objects, registered
// by static initialisation in the order 'AC', 'WP', 'EQ', 'CT', 'VH', 'MG'
// and 16 (tag points). CreateObject finds the factory of a class id's family
// and lets it make the object.
//
// A family whose classes are not built yet has a stand-in creator that
// makes nothing (the level then logs the class it could not create); the
// group that builds the family installs the real creator with SetCreator.
#include <cstdint>

namespace Vask {

class BaseEntity;

class ObjectClassFactory {
public:
    // Makes the entity of the class id, or null for a class of the family
    // it does not know.
    using Creator = BaseEntity* (*)(int32_t classId);

    ObjectClassFactory(int32_t family, Creator creator);
    virtual ~ObjectClassFactory();
    ObjectClassFactory(const ObjectClassFactory&) = delete;
    ObjectClassFactory& operator=(const ObjectClassFactory&) = delete;

    // The family this factory answers.
    virtual int32_t GetFamily() const { return m_iFamily; }
    virtual BaseEntity* Create(int32_t classId) const { return m_pCreator ? m_pCreator(classId) : nullptr; }

    void SetCreator(Creator creator) { m_pCreator = creator; }
    bool HasCreator() const { return m_pCreator != nullptr; }

    // Appends the factory to the registry.
    static void Register(ObjectClassFactory* factory);
    // The object of the class id through its family's factory; null when no
    // factory takes the family or it makes nothing.
    static BaseEntity* CreateObject(const int32_t* classId);
    static ObjectClassFactory* Find(int32_t family);
    static int32_t GetCount();
    static ObjectClassFactory* Get(int32_t index);

private:
    int32_t m_iFamily;
    Creator m_pCreator;
};

// Empties the registry (the program's shutdown); the static factories stay.
void DestroyObjectClassRegistry();
// The registry is filled again with the seven static factories, in their
// order, when it was emptied (a program that starts a second time).
void RestoreObjectClassRegistry();

}  // namespace Vask
