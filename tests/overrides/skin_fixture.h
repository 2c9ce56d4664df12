#pragma once

// A writer-made two-bone skinned model and its bindings, shared by the
// skinning tests, the bindings fuzzer and the benchmark.
//
// Model "root" (index 1) holds one segment of one triangle; model "tip"
// (index 2) is a bone without geometry. Corner 0, at (1, 0, 0) with normal
// (1, 0, 0), is weighted 0.5 to each bone; corners 1 and 2 follow bone 1
// only. Binding 0 ties node 1 to pose slot 0, binding 1 node 2 to slot 1,
// both with identity matrices.

#include <string>

#include "tests/overrides/msh_writer.h"

namespace skin_fixture {

inline msh_writer::File two_bone_file() {
  msh_writer::File f;
  f.materials.push_back({});
  msh_writer::Model root;
  root.name = "root";
  root.index = 1;
  msh_writer::Segment s;
  s.positions = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  s.normals = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  s.weights = {{{{1, 0.5f}, {2, 0.5f}, {0, 0.0f}, {0, 0.0f}}},
               {{{1, 1.0f}, {0, 0.0f}, {0, 0.0f}, {0, 0.0f}}},
               {{{1, 1.0f}, {0, 0.0f}, {0, 0.0f}, {0, 0.0f}}}};
  s.triangles = {{0, 1, 2}};
  root.segments.push_back(s);
  f.models.push_back(root);
  msh_writer::Model tip;
  tip.name = "tip";
  tip.parent = "root";
  tip.index = 2;
  tip.geom = false;
  f.models.push_back(tip);
  return f;
}

inline const std::string kTwoBoneBindings =
    "KV_SKIN_BINDINGS 1 2\n"
    "1 0  1 0 0 0  0 1 0 0  0 0 1 0  0 0 0 1\n"
    "2 1  1 0 0 0  0 1 0 0  0 0 1 0  0 0 0 1\n";

}  // namespace skin_fixture
