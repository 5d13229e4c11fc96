// STAND-IN for fonts rasterised at run time from font files: no font file is opened, so font_add
// gives -1 and says once that the feature is missing. Font_FreeType.cpp replaces this file.
#include "Files/Font/Font_Class.h"
#include "Files/Function/Function_Pending.h"

void CFont::CFontFromFile(const char*, bool, bool, int32_t, int32_t, float) {
    Clear();
    Pending_Notice("Fonts from font files");
    m_Valid = false;
}
bool CFont::LoadFreeType() { return false; }
void CFont::SetSDF(bool) {}
void CFont::CacheGlyph(int32_t) {}
void GlyphCache::Init(int32_t, FT_FaceRec_*) {}
void GlyphCache::Rebuild() {}
GlyphCacheSlot* GlyphCache::AllocSlot(FontGlyph*, int32_t, bool) { return nullptr; }
