// Loading replacement models: writer-made MSH files with test-written
// images and option files beside them.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

#include "overrides/image_decoder.h"
#include "overrides/model_loader.h"
#include "runtime/host_case.h"
#include "tests/overrides/image_files.h"
#include "tests/overrides/msh_writer.h"

namespace kestrin::overrides {
namespace {

namespace fs = std::filesystem;

// Writes a small MSH file and the images it names into a scratch directory, loads it with
// load_msh_model, and checks the model, the log and the error. parts_file turns one PartImages per
// part into a material and a segment, and ModelLoading::load runs the loader with a decoder that
// notes each file before decoding it for real. The decoded names and the model stay in the fixture
// between calls, so a test that loads more than once has to allow for what the last load left. The
// image budget test goes round load with a decoder that makes no pixels.
struct PartImages {
  PartImages(std::string d = "", std::string n = "") : diffuse(std::move(d)), normal(std::move(n)) {}
  std::string diffuse;
  std::string normal;  // render type 27 when set
};

// One material per part and one segment of one triangle each.
msh_writer::File parts_file(const std::vector<PartImages>& parts) {
  msh_writer::File f;
  msh_writer::Model model;
  for (size_t i = 0; i < parts.size(); ++i) {
    msh_writer::Material m;
    m.images[0] = parts[i].diffuse;
    m.images[1] = parts[i].normal;
    // A type 0 material with a second image would be refused, so a part with a normal image has to
    // be of a normal-mapped type.
    m.render_type = parts[i].normal.empty() ? 0 : 27;
    f.materials.push_back(m);
    msh_writer::Segment s;
    // Segment i uses material i, so the loaded parts can be matched to the entries of parts by
    // position.
    s.material = static_cast<uint32_t>(i);
    s.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    s.triangles = {{0, 1, 2}};
    model.segments.push_back(s);
  }
  f.models.push_back(model);
  return f;
}

class ModelLoading : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at once apart. Within a process the path stays
    // the same, so files from the last test are removed and the remembered case lookups are
    // dropped with them.
    dir_ = fs::path(testing::TempDir()) / ("model_loader_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    tervalo::reset_host_case_cache();
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path model(const msh_writer::File& f) {
    // The name is fixed, so a second call in one test overwrites the first file.
    msh_writer::write(dir_ / "model.msh", msh_writer::encode(f));
    return dir_ / "model.msh";
  }
  void image(const std::string& name, uint32_t size = 2) {
    image_files::write_file(dir_ / name, image_files::png_rgba(size, size, image_files::Bytes(size * size * 4, 0x80)));
  }
  // Loads the model through a decoder that records every file it decodes.
  bool load(const fs::path& path, std::string* error) {
    // gtest allows one stderr capture at a time, so a test must not capture around load; it reads
    // log_ instead.
    testing::internal::CaptureStderr();
    const bool ok = load_msh_model(path, &out_, error, [&](const fs::path& file, Texture* t, std::string* e) {
      // Noted before decoding, so a file that then fails to decode is in the list too.
      decoded_.push_back(file.filename().string());
      return decode_override_image(file, t, e);
    });
    log_ = testing::internal::GetCapturedStderr();
    return ok;
  }
  std::string load_error(const msh_writer::File& f) {
    std::string error;
    // A refused load must leave the caller's model as it was, which the sentinel makes visible.
    out_.source = "sentinel";
    EXPECT_FALSE(load(model(f), &error));
    EXPECT_EQ("sentinel", out_.source);
    return error;
  }

  fs::path dir_;
  Model out_;
  std::vector<std::string> decoded_;
  std::string log_;
};

TEST_F(ModelLoading, AModelWithoutImagesLoadsWithoutALogLine) {
  msh_writer::File f = parts_file({{}});
  f.materials[0].name = "only";
  std::string error;
  ASSERT_TRUE(load(model(f), &error)) << error;
  ASSERT_EQ(1u, out_.parts.size());
  EXPECT_EQ(3u, out_.parts[0].vertices.size());
  EXPECT_EQ(nullptr, out_.parts[0].diffuse_texture);
  EXPECT_EQ(nullptr, out_.parts[0].normal_texture);
  EXPECT_EQ(50.0f, out_.parts[0].specular_exponent);
  EXPECT_EQ((dir_ / "model.msh").string(), out_.source);
  EXPECT_EQ("", log_);
}

TEST_F(ModelLoading, ImageCandidatesAndCase) {
  struct Case {
    std::vector<std::string> files;
    const char* name;
    const char* decoded;
  };
  // The file decoded need not be the one named. rock.tga finds rock.png, and takes rock.dds even
  // where rock.tga itself exists; letter case is ignored, but an exact spelling wins over another;
  // a name without an extension finds a file that has one.
  const Case cases[] = {
      {{"rock.png"}, "rock.tga", "rock.png"},
      {{"rock.dds", "rock.tga"}, "rock.tga", "rock.dds"},
      {{"ROCK.PNG"}, "rock.tga", "ROCK.PNG"},
      {{"rock.png", "ROCK.PNG"}, "rock.png", "rock.png"},
      {{"stone.png"}, "stone", "stone.png"},
  };
  for (const Case& c : cases) {
    // gtest calls SetUp once per test, so it is called again here to empty the directory; a file
    // left from one case could be found by the next.
    SetUp();
    for (const std::string& file : c.files) {
      if (file.ends_with(".dds")) {
        image_files::write_file(dir_ / file, image_files::dds(4, 4, "DXT1", image_files::dxt1_block(0xF800)));
      } else if (file.ends_with(".tga")) {
        image_files::write_file(dir_ / file, image_files::tga(1, 1, image_files::Bytes(4, 9), true, false));
      } else {
        image(file);
      }
    }
    // SetUp does not touch decoded_, and load appends to it.
    decoded_.clear();
    std::string error;
    ASSERT_TRUE(load(model(parts_file({{c.name}})), &error)) << c.name << ": " << error;
    EXPECT_EQ(std::vector<std::string>{c.decoded}, decoded_) << c.name;
    EXPECT_NE(nullptr, out_.parts[0].diffuse_texture);
  }
}

TEST_F(ModelLoading, Refusals) {
  image("bad.png");
  image_files::write_file(dir_ / "broken.png", std::string("not a png"));
  // A name with a slash, a backslash or a colon, or one that is just two dots, is refused as a
  // name, with a message other than the one for a missing file. The message says diffuse even
  // where the normal image has the bad name.
  EXPECT_EQ("MSH diffuse texture must be a filename beside the model", load_error(parts_file({{"textures/rock.tga"}})));
  EXPECT_EQ("MSH diffuse texture must be a filename beside the model", load_error(parts_file({{"", "n\\rock.tga"}})));
  EXPECT_EQ("MSH diffuse texture must be a filename beside the model", load_error(parts_file({{".."}})));
  EXPECT_EQ("MSH diffuse texture must be a filename beside the model", load_error(parts_file({{"c:rock"}})));
  EXPECT_EQ("Missing MSH diffuse texture: rock.tga", load_error(parts_file({{"rock.tga"}})));
  EXPECT_EQ("Invalid texture data", load_error(parts_file({{"broken.png"}})));
  msh_writer::File gloss = parts_file({{""}});
  gloss.materials[0].render_type = 4;
  EXPECT_EQ("Gloss MSH requires a diffuse alpha mask", load_error(gloss));
  // Four bytes hold the chunk tag and nothing after it. load is called directly because load_error
  // would write a well-formed model instead.
  msh_writer::write(dir_ / "bad.msh", msh_writer::Bytes{'H', 'E', 'D', 'R'});
  std::string error;
  EXPECT_FALSE(load(dir_ / "bad.msh", &error));
  EXPECT_EQ("Truncated MSH chunk", error);
}

TEST_F(ModelLoading, SharedImagesDecodeOnceAndMissingNormalsAreLoggedOnce) {
  image("rock.png");
  std::string error;
  ASSERT_TRUE(load(model(parts_file({{"rock.png", "n.tga"}, {"rock.png", "n.tga"}, {"rock.png", "n.tga"}})), &error))
      << error;
  // Three materials name the same file and it is decoded one time; the pointer comparison below
  // shows that the parts share the texture and do not hold copies.
  EXPECT_EQ(std::vector<std::string>{"rock.png"}, decoded_);
  ASSERT_EQ(3u, out_.parts.size());
  for (const ModelPart& p : out_.parts) {
    EXPECT_EQ(out_.parts[0].diffuse_texture, p.diffuse_texture);
    EXPECT_TRUE(p.normal_image_missing);
  }
  EXPECT_EQ("[overrides] Missing authored normal/bump image n.tga; geometric normals used for " +
                (dir_ / "model.msh").string() + "\n",
            log_);
}

TEST_F(ModelLoading, TheImageBudget) {
  // Decodes counted without pixels: 4096 x 4096 each, 64 MiB of RGBA8.
  int decodes = 0;
  // The budget is reckoned from width and height, since pixels stays empty. Images a, b and a
  // again come to 2 x 64 = 128 MiB and pass; a, b and c come to 192 MiB and do not.
  const ModelImageDecoder big = [&](const fs::path&, Texture* t, std::string*) {
    ++decodes;
    t->width = t->height = 4096;
    return true;
  };
  // The files have to exist for the loader to get as far as the decoder, but big ignores what is
  // in them.
  for (const char* name : {"a.png", "b.png", "c.png"}) image(name);
  Model m;
  std::string error;
  ASSERT_TRUE(load_msh_model(model(parts_file({{"a.png"}, {"b.png"}, {"a.png"}})), &m, &error, big)) << error;
  EXPECT_EQ(2, decodes);
  m.source = "sentinel";
  EXPECT_FALSE(load_msh_model(model(parts_file({{"a.png"}, {"b.png"}, {"c.png"}})), &m, &error, big));
  EXPECT_EQ("Model material texture budget exceeded", error);
  EXPECT_EQ("sentinel", m.source);
}

TEST_F(ModelLoading, OptionFiles) {
  struct Case {
    std::string text;
    const char* error;  // "" when loaded
    bool bump;
    float scale;
  };
  // The text is split at white space and unknown tokens are passed over. A scale must be above 0
  // and at most 1024, so 1024 loads and 1024.5 does not; 1e39 is beyond float, whose largest value
  // is about 3.4e38.
  const Case cases[] = {
      {"-bumpscale 2.5 -bump", "", true, 2.5f},
      {"-bumpscale 2.5", "", false, 2.5f},
      {"  -bumpmap\n\tother tokens\n", "", true, 1.0f},
      {"-bumpscale 1024", "", false, 1024.0f},
      {"\x01\x02\xff" " binary \x7f", "", false, 1.0f},
      {"x" + std::string(10 << 20, 'y'), "", false, 1.0f},
      {"-bumpscale 0", "Invalid MSH bump scale", false, 0},
      {"-bumpscale -1", "Invalid MSH bump scale", false, 0},
      {"-bumpscale 1024.5", "Invalid MSH bump scale", false, 0},
      {"-bumpscale abc", "Invalid MSH bump scale", false, 0},
      {"-bumpscale 1e39", "Invalid MSH bump scale", false, 0},
      {"-bumpscale nan", "Invalid MSH bump scale", false, 0},
      {"-bumpscale inf", "Invalid MSH bump scale", false, 0},
      {"-bumpscale", "Invalid MSH bump scale", false, 0},
      {"-bumpscale " + std::string(10 << 20, '9'), "Invalid MSH bump scale", false, 0},
  };
  image("d.png");
  image("n.png");
  for (const Case& c : cases) {
    // The option file takes its name from the image as the material spells it, n.tga, plus
    // .option, and not from the n.png found in its place. Capitals make no difference.
    image_files::write_file(dir_ / "N.TGA.OPTION", c.text);
    std::string error;
    const bool ok = load(model(parts_file({{"d.png", "n.tga"}})), &error);
    EXPECT_EQ(c.error, error) << c.text.substr(0, 40);
    // After a refusal out_ still holds the model of an earlier case, so its bump values say
    // nothing about this one.
    if (!ok) continue;
    EXPECT_EQ(c.bump, out_.parts[0].bump) << c.text.substr(0, 40);
    EXPECT_EQ(c.scale, out_.parts[0].bump_scale) << c.text.substr(0, 40);
    EXPECT_NE(nullptr, out_.parts[0].normal_texture);
    EXPECT_FALSE(out_.parts[0].normal_image_missing);
  }
  // Beside a normal image that was not found, the option file is not read.
  image_files::write_file(dir_ / "m.tga.option", std::string("-bumpscale abc"));
  std::string error;
  EXPECT_TRUE(load(model(parts_file({{"d.png", "m.tga"}})), &error)) << error;
}

TEST_F(ModelLoading, RepairLineComesBeforeTheShadowLine) {
  msh_writer::File f = parts_file({{}});
  // Corners 0 and 2 have no usable normal and corner 1 has one, which gives derived_normals=2. The
  // triangle 0, 0, 1 added next repeats a corner and is the degenerate one. The shadow model holds
  // the same data, and counting it as well would give 4 and 2.
  f.models[0].segments[0].normals = {{0, 0, 0}, {0, 0, 1}, {0, 0, 0}};
  f.models[0].segments[0].triangles.push_back({0, 0, 1});
  f.models[0].type = 6;  // a shadow-volume model, not drawn
  msh_writer::Model drawn = f.models[0];
  drawn.name = "drawn", drawn.index = 2, drawn.type.reset();
  f.models.push_back(drawn);
  std::string error;
  ASSERT_TRUE(load(model(f), &error)) << error;
  const std::string path = (dir_ / "model.msh").string();
  EXPECT_EQ("[overrides] Geometry repair derived_normals=2 degenerate_triangles=1 model=" + path +
                "\n[overrides] Static visible surfaces loaded; supplied shadow-volume payload not rendered: " + path +
                "\n",
            log_);
}

TEST(Utf8ToPath, DecodesTheTextOnWindowsAndIsTheIdentityOnLinux) {
  EXPECT_EQ(fs::path(), utf8_to_path(""));
#ifdef _WIN32
  // The literal is split because a hex escape takes in every hex digit that follows it: without
  // the break, the c of ck would become part of the number.
  EXPECT_EQ(fs::path(L"r\u00F6ck.png"), utf8_to_path("r\xC3\xB6" "ck.png"));
#else
  EXPECT_EQ(fs::path("r\xC3\xB6" "ck.png"), utf8_to_path("r\xC3\xB6" "ck.png"));
#endif
}

}  // namespace
}  // namespace kestrin::overrides
