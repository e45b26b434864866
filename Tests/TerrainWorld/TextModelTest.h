#pragma once
// Models for the world tests, written from the model writer's text form
// into the test's folder.
#include "MeshSystem/InstanceFixtures.h"
#include "ModelWriter.h"

#include <gtest/gtest.h>

#include <string>

namespace TerrainTest {

class TextModelTest : public MeshTest::ModelFileTest {
protected:
    // Writes the model of the text; its file name.
    std::string TextModel(const std::string& name, const std::string& text)
    {
        Vask::Tools::ModelSource source;
        std::string error;
        EXPECT_TRUE(Vask::Tools::ParseModelText(text, folder.Path(""), source, error)) << error;
        return WriteModel(name, source);
    }

    // A floor of 40 x 40 around the origin facing up: two triangles split
    // along x = z, with its collision mesh.
    std::string Floor()
    {
        return TextModel("floor.smf", "node floor\n"
                                      "vertex -20 0 -20\nvertex 20 0 -20\nvertex 20 0 20\nvertex -20 0 20\n"
                                      "face 0 2 1\nface 0 3 2\ncollision\nbbox -20 -1 -20 20 1 20\n");
    }
};

}  // namespace TerrainTest
