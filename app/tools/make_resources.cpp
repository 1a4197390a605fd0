// Writes the app's generated resources into a bundle directory: the tap
// sound "tap.aif" (a 25 ms click, 16-bit mono AIFF) and the mirror bar's
// image "magnifier.png" and the house ad "housead.png" (each with its
// double-resolution form).
#include <cairo.h>
#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

void put16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}
void putTag(std::vector<std::uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

// 22050 Hz as an 80-bit IEEE extended number: exponent 0x400D, mantissa 0xAC44 << 48.
void putSampleRate22050(std::vector<std::uint8_t>& out) {
    const std::uint8_t bytes[10] = {0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    out.insert(out.end(), bytes, bytes + 10);
}

bool writeClick(const std::string& path) {
    constexpr unsigned rate = 22050, frames = rate / 40;
    std::vector<std::uint8_t> samples;
    for (unsigned i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double v = std::exp(-t * 260) * std::sin(2 * std::numbers::pi * 2200 * t);
        const auto s = static_cast<std::int16_t>(std::lround(v * 20000));
        put16(samples, static_cast<std::uint16_t>(s));
    }
    std::vector<std::uint8_t> out;
    putTag(out, "FORM");
    put32(out, static_cast<std::uint32_t>(4 + (8 + 18) + (8 + 8 + samples.size())));
    putTag(out, "AIFF");
    putTag(out, "COMM");
    put32(out, 18);
    put16(out, 1);        // channels
    put32(out, frames);   // sample frames
    put16(out, 16);       // bits per sample
    putSampleRate22050(out);
    putTag(out, "SSND");
    put32(out, static_cast<std::uint32_t>(8 + samples.size()));
    put32(out, 0);  // offset
    put32(out, 0);  // block size
    out.insert(out.end(), samples.begin(), samples.end());
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(file);
}

// A magnifying glass: a ring with a handle, white on transparent.
bool writeMagnifier(const std::string& path, int pixels) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels);
    cairo_t* cr = cairo_create(surface);
    const double s = pixels / 28.0;
    cairo_scale(cr, s, s);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_set_line_width(cr, 2.5);
    cairo_arc(cr, 11.5, 11.5, 7.5, 0, 2 * std::numbers::pi);
    cairo_stroke(cr);
    cairo_set_source_rgba(cr, 0.8, 0.9, 1, 0.35);
    cairo_arc(cr, 11.5, 11.5, 6.2, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_set_line_width(cr, 4);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, 17.5, 17.5);
    cairo_line_to(cr, 24.5, 24.5);
    cairo_stroke(cr);
    cairo_destroy(cr);
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

// The app's own house ad, shown while no banner ad is: a 320 by 50 strip
// that offers the paid edition, with the magnifier drawn at its left.
bool writeHouseAd(const std::string& path, int scale) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 320 * scale, 50 * scale);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 320, 50);
    cairo_pattern_add_color_stop_rgb(gradient, 0, 0.55, 0.12, 0.45);
    cairo_pattern_add_color_stop_rgb(gradient, 1, 0.95, 0.55, 0.15);
    cairo_set_source(cr, gradient);
    cairo_rectangle(cr, 0, 0, 320, 50);
    cairo_fill(cr);
    cairo_pattern_destroy(gradient);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_set_line_width(cr, 3);
    cairo_arc(cr, 24, 22, 11, 0, 2 * std::numbers::pi);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, 32, 30);
    cairo_line_to(cr, 41, 39);
    cairo_stroke(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 17);
    cairo_move_to(cr, 58, 22);
    cairo_show_text(cr, "Orvalen without ads");
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 12);
    cairo_move_to(cr, 58, 40);
    cairo_show_text(cr, "Get the full app in the store");
    cairo_destroy(cr);
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s BUNDLE_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const bool ok = writeClick(dir + "/tap.aif") && writeMagnifier(dir + "/magnifier.png", 28) &&
                    writeMagnifier(dir + "/magnifier@2x.png", 56) && writeHouseAd(dir + "/housead.png", 1) &&
                    writeHouseAd(dir + "/housead@2x.png", 2);
    if (!ok) std::fprintf(stderr, "make_resources: cannot write into %s\n", dir.c_str());
    // The text of the house ad loaded the font configuration: hand it back, so
    // the leak checker of the sanitized builds sees nothing left over.
    cairo_debug_reset_static_data();
    if (auto fini = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "FcFini"))) fini();
    return ok ? 0 : 1;
}
