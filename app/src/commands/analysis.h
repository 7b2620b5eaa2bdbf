#pragma once
// The analysis commands: analyse_audio measures a loaded recording and makes the result its
// current analysis; folded_pitch answers the octave-folded form of a stored analysis, or null
// when folding changes no frame.

namespace varelune::commands {

class Router;

void bind_analysis(Router& router);

}  // namespace varelune::commands
