/*
 * Turns a Situation into files on disk and a command to run on them, then reads back what the run
 * left. set_scene writes the image, settles the tile path, and derives from them the Invocation
 * and the lines expected of a good run. After the run, printed takes the same Scene with its
 * Outcome to find the text that reached standard output.
 */
#include "sweep_scene.hpp"

#include "expected_lines.hpp"
#include "test_image.hpp"
#include "tool_fixture.hpp"

namespace {

// Reads the scene's lines, output and image, so set_scene must have settled these before it calls
// this.
StandardOutput standard_output(const Scene& scene)
{
    switch (scene.lines) {
    case Lines::TO_PIPE:
        break;
    case Lines::TO_TERMINAL:
        return ToTerminal{};
    case Lines::INTO_TILE_FILE:
        return ToFile{.path = scene.output, .flags = TRUNCATE};
    case Lines::INTO_IMAGE:
        return ToFile{.path = scene.image, .flags = APPEND};
    case Lines::TO_GONE_READER:
        return ToGoneReader{};
    }
    return ToPipe{};
}

} // namespace

Scene set_scene(const fs::path& dir, const Situation& situation, std::string_view description)
{
    fs::create_directory(dir);
    Scene scene;
    scene.image = dir / "fw.bin";
    scene.image_bytes = test_image(description);
    write_file(scene.image, scene.image_bytes);
    scene.output = dir / "tile.bin";
    switch (situation.tile) {
    case Tile::NEW:
        break;
    case Tile::EARLIER:
        write_file(scene.output, EARLIER_TILE);
        scene.tile_before = EARLIER_TILE;
        break;
    case Tile::THE_IMAGE:
        scene.output = scene.image;
        scene.output_is_image = true;
        break;
    case Tile::LINK_TO_IMAGE:
        // The target is the bare file name, which resolves against the link's own directory, dir.
        fs::create_symlink(scene.image.filename(), scene.output);
        scene.output_is_image = true;
        break;
    }
    scene.lines = situation.lines;
    if (scene.lines == Lines::INTO_TILE_FILE) {
        // Replaces what the EARLIER case recorded, since opening with TRUNCATE empties the file
        // before the tool starts.
        scene.tile_before = ""; // made empty by the shell's >
    }
    // The name the tool is given for the image; the expected lines are built from the same name.
    const fs::path firmware = situation.image_on_stdin ? fs::path("/dev/stdin") : scene.image;
    scene.invocation = {.arguments = {firmware, scene.output},
                        .input = situation.image_on_stdin ? StandardInput(FromFile{scene.image}) : Inherited{},
                        .output = standard_output(scene)};
    scene.success = lines::success(firmware, scene.output, description);
    return scene;
}

std::optional<std::string> contents_if_any(const fs::path& path)
{
    if (!fs::exists(path)) {
        return std::nullopt;
    }
    return read_file(path);
}

std::optional<std::string> printed(const Scene& scene, const Outcome& outcome)
{
    switch (scene.lines) {
    case Lines::TO_PIPE:
    case Lines::TO_TERMINAL:
        return outcome.out;
    case Lines::INTO_TILE_FILE:
        // A missing tile file counts as nothing printed.
        return contents_if_any(scene.output).value_or("");
    case Lines::INTO_IMAGE: // any line would have changed the image
        return "";
    case Lines::TO_GONE_READER:
        break;
    }
    // No value means the output cannot be observed, which differs from the empty string for output
    // known to be empty.
    return std::nullopt;
}

std::vector<std::string> the_two_files(const Scene& scene)
{
    // A tile file named as the image is the image; given the link to it,
    // strace would say on standard error that it resolved the link.
    if (scene.output_is_image) {
        return {scene.image};
    }
    return {scene.image, scene.output};
}
