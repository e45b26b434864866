#pragma once
// Demo data written once into the run's folder from the texts of Data/, for
// the loaders whose files name other files: the models (under "Models\",
// "Models\Props\" for the breakable crate and its pieces), the agent's
// skeleton and its animation file (under "Animation\").
namespace MutationRun {

void WriteDemoModels();

}  // namespace MutationRun
