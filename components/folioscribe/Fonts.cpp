// A private fontconfig configuration holding only the listed families' regular and bold faces.
#include "Fonts.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <string>

namespace Folioscribe {
namespace {

constexpr const char* kFamilies[] = {"DejaVu Sans", "DejaVu Sans Mono", "WenQuanYi Micro Hei"};

// Adds the upright, normal-width faces of `family` known to the system configuration to
// `config`; false when the system has none.
bool AddFamily(FcConfig* config, const char* family) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_FAMILY, FC_SLANT, FC_WIDTH, FC_WEIGHT, nullptr);
  FcFontSet* found = FcFontList(nullptr, pattern, objects);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  bool any = false;
  for (int i = 0; found && i < found->nfont; ++i) {
    FcPattern* font = found->fonts[i];
    FcChar8* first = nullptr;
    FcChar8* file = nullptr;
    int slant = FC_SLANT_ROMAN, width = FC_WIDTH_NORMAL, weight = FC_WEIGHT_REGULAR;
    FcPatternGetInteger(font, FC_SLANT, 0, &slant);
    FcPatternGetInteger(font, FC_WIDTH, 0, &width);
    FcPatternGetInteger(font, FC_WEIGHT, 0, &weight);
    if (FcPatternGetString(font, FC_FAMILY, 0, &first) != FcResultMatch ||
        FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch ||
        std::string(reinterpret_cast<const char*>(first)) != family || slant != FC_SLANT_ROMAN ||
        width != FC_WIDTH_NORMAL || weight < FC_WEIGHT_BOOK) {
      continue;
    }
    any = FcConfigAppFontAddFile(config, file) || any;
  }
  if (found) FcFontSetDestroy(found);
  return any;
}

PangoContext* BuildContext() {
  PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  FcConfig* config = FcConfigCreate();
  bool complete = map != nullptr && config != nullptr;
  for (const char* family : kFamilies) complete = complete && AddFamily(config, family);
  if (complete) {
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);  // kept for the process
  } else {
    // A missing family leaves the system configuration in place: the same families come
    // first, and whatever the machine has covers the rest.
    if (config) FcConfigDestroy(config);
    if (map == nullptr) map = PANGO_FONT_MAP(g_object_ref(pango_cairo_font_map_get_default()));
  }

  PangoContext* context = pango_font_map_create_context(map);
  g_object_unref(map);  // the context keeps it
  pango_cairo_context_set_resolution(context, 72.0);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(context, FALSE);
  return context;
}

}  // namespace

PangoContext* SharedPangoContext() {
  static PangoContext* const context = BuildContext();
  return context;
}

}  // namespace Folioscribe
