// The sprite, font, texture and text built-ins of the graphics family: texture and UV queries,
// descriptive structs of sprites and fonts, glyph caching and SDF switches, the text state, text
// measuring and drawing (Function_Graphics_Text.cpp), and the sprite drawing calls
// (Function_Graphics_Sprite.cpp). Function_Graphics_Init registers them.
#pragma once
#include <cstdint>

struct RValue;
class CInstance;

#define VANTLE_BUILTIN(name) void name(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

// Textures, UVs and info structs.
VANTLE_BUILTIN(F_SpriteGetUVs);
VANTLE_BUILTIN(F_FontGetUVs);
VANTLE_BUILTIN(F_FontGetInfo);
VANTLE_BUILTIN(F_FontCacheGlyph);
VANTLE_BUILTIN(F_SpriteGetTexture);
VANTLE_BUILTIN(F_SpriteGetInfo);
VANTLE_BUILTIN(F_FontGetTexture);
VANTLE_BUILTIN(F_FontEnableSDF);
VANTLE_BUILTIN(F_FontGetSDFEnabled);
VANTLE_BUILTIN(F_TextureGetWidth);
VANTLE_BUILTIN(F_TextureGetHeight);
VANTLE_BUILTIN(F_TexturePreload);
VANTLE_BUILTIN(F_TextureSetPriority);

// Text state, measuring and drawing.
VANTLE_BUILTIN(F_DrawGetFont);
VANTLE_BUILTIN(F_DrawSetFont);
VANTLE_BUILTIN(F_DrawGetHAlign);
VANTLE_BUILTIN(F_DrawSetHAlign);
VANTLE_BUILTIN(F_DrawGetVAlign);
VANTLE_BUILTIN(F_DrawSetVAlign);
VANTLE_BUILTIN(F_StringWidth);
VANTLE_BUILTIN(F_StringHeight);
VANTLE_BUILTIN(F_StringWidthExt);
VANTLE_BUILTIN(F_StringHeightExt);
VANTLE_BUILTIN(F_DrawText);
VANTLE_BUILTIN(F_DrawTextExt);
VANTLE_BUILTIN(F_DrawTextTransformed);
VANTLE_BUILTIN(F_DrawTextExtTransformed);
VANTLE_BUILTIN(F_DrawTextColour);
VANTLE_BUILTIN(F_DrawTextTransformedColour);
VANTLE_BUILTIN(F_DrawTextExtColour);
VANTLE_BUILTIN(F_DrawTextExtTransformedColour);

// Sprite drawing.
VANTLE_BUILTIN(F_DrawSelf);
VANTLE_BUILTIN(F_DrawSprite);
VANTLE_BUILTIN(F_DrawSpriteExt);
VANTLE_BUILTIN(F_DrawSpritePos);
VANTLE_BUILTIN(F_DrawSpriteStretched);
VANTLE_BUILTIN(F_DrawSpriteStretchedExt);
VANTLE_BUILTIN(F_DrawSpritePart);
VANTLE_BUILTIN(F_DrawSpritePartExt);
VANTLE_BUILTIN(F_DrawSpriteGeneral);
VANTLE_BUILTIN(F_DrawSpriteTiled);
VANTLE_BUILTIN(F_DrawSpriteTiledExt);

#undef VANTLE_BUILTIN
