// Secure map files: the device tag, the tag + Base64(JSON) content, and saving and loading it to
// save-area files and buffers.
#include "Files/Support/Support_SecureMap.h"

#include <cstdio>
#include <cstring>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/IO/LoadSave.h"
#include "Files/Support/Support_Json.h"
#include "Platform/Digest.h"
#include "Platform/MemoryManager.h"
#include "Platform/RValue.h"
#include "host/Host_Device.h"

namespace {

SecureMapTagSettings s_settings = kSecureMapTagDefaults;

void Digest(const char* text, SHA1Context* context) {
    SHA1Context_Reset(context);
    SHA1Context_Input(context, text, (uint32_t)std::strlen(text) + 1);
    SHA1Context_Result(context);
}

void BuildTag(char out[SECURE_MAP_TAG_LENGTH + 1]) {
    const MMOwned<char> identifier(Platform_GetDeviceID(nullptr));  // freed if the tag's making raises
    DsMap_SecureDeviceTag(identifier ? identifier.get() : "", out);
}

}  // namespace

void DsMap_SecureSetTagSettings(const SecureMapTagSettings* settings) {
    s_settings = settings ? *settings : kSecureMapTagDefaults;
}

void DsMap_SecureDeviceTag(const char* identifier, char out[SECURE_MAP_TAG_LENGTH + 1]) {
    const int32_t length = (int32_t)std::strlen(identifier);
    // Positions are taken modulo the length and kept non-negative, so every read stays inside.
    int32_t n = 0;
    int32_t selected = 0;
    if (length > 0) {
        int32_t selectorAt = s_settings.selectorPosition % length;
        if (selectorAt < 0) selectorAt += length;
        n = (int8_t)identifier[selectorAt] % length;
        if (n < 0) n += length;
        selected = (int8_t)identifier[n];
    }
    char t[8];
    snprintf(t, sizeof t, "%03d", selected ^ (n & 1 ? s_settings.oddValue : s_settings.evenValue));
    const size_t tLength = std::strlen(t);
    auto* text = static_cast<char*>(MM_Alloc((size_t)length + tLength + 1));
    const MMOwned<char> hold(text);
    if (!text) {
        out[0] = 0;
        return;
    }
    std::memcpy(text, identifier, (size_t)n);
    std::memcpy(text + n, t, tLength);
    std::memcpy(text + n + tLength, identifier + n, (size_t)(length - n) + 1);
    SHA1Context a, b;
    Digest(text, &a);
    Digest(t, &b);
    for (int32_t i = 0; i < 5; ++i) {
        snprintf(out + i * 16, 9, "%08x", a.hash[i]);
        snprintf(out + i * 16 + 8, 9, "%08x", b.hash[i]);
    }
    out[SECURE_MAP_TAG_LENGTH] = 0;
}

bool DsMap_SecureCheckTag(const uint8_t* bytes, const char* tag) {
    for (int32_t i = 0; i < SECURE_MAP_TAG_LENGTH; ++i)
        if (bytes[i] == 0 || bytes[i] != (uint8_t)tag[i]) return false;
    return true;
}

char* DsMap_SecureContent(int32_t map) {
    char* json = String_Duplicate("{ }");
    try {
        JSON_EncodeMapToText(map, &json);  // replaces the text only once the new one is had
    } catch (...) {
        MM_Free(json);
        throw;
    }
    const MMOwned<char> holdJson(json);
    if (!json) return nullptr;
    const int64_t count = (int64_t)std::strlen(json) + 1;  // the zero byte travels with the text
    const int64_t encoded = (count + 2) / 3 * 4 + 1;
    if (SECURE_MAP_TAG_LENGTH + encoded > INT32_MAX) return nullptr;
    MMOwned<char> content(static_cast<char*>(MM_Alloc((size_t)(SECURE_MAP_TAG_LENGTH + encoded))));
    if (!content) return nullptr;
    BuildTag(content.get());  // may raise (the device's identifier): the block goes with the call
    base64_encode(json, (int32_t)count, content.get() + SECURE_MAP_TAG_LENGTH, (int32_t)encoded);
    return content.release();
}

int32_t DsMap_SecureDecode(const uint8_t* bytes, int64_t length) {
    if (!bytes || length < SECURE_MAP_TAG_LENGTH) return -1;
    char tag[SECURE_MAP_TAG_LENGTH + 1];
    BuildTag(tag);
    if (!DsMap_SecureCheckTag(bytes, tag)) return -1;
    const int64_t payload = length - SECURE_MAP_TAG_LENGTH;
    if (payload < 1 || payload > SECURE_MAP_MAX_PAYLOAD) return -1;
    // The Base64 part as a terminated text of its own, so the decoder never reads past it.
    auto* text = static_cast<char*>(MM_Alloc((size_t)payload + 1));
    const MMOwned<char> holdText(text);
    if (!text) return -1;
    std::memcpy(text, bytes + SECURE_MAP_TAG_LENGTH, (size_t)payload);
    text[payload] = 0;
    const int32_t decodedLength = Base64_DecodedLength(text);
    if (decodedLength < 1) return -1;
    auto* decoded = static_cast<uint8_t*>(MM_Alloc((size_t)decodedLength + 1));
    const MMOwned<uint8_t> holdDecoded(decoded);
    if (!decoded) return -1;
    const int32_t got = Base64_Decode(text, decodedLength, decoded, false);
    // The JSON text must end with the zero byte it was saved with, and hold no earlier one.
    if (got < 1 || decoded[got - 1] != 0 || std::memchr(decoded, 0, (size_t)got) != decoded + got - 1) return -1;
    return JSON_DecodeToMap(reinterpret_cast<const char*>(decoded), -1);
}

int32_t DsMap_SecureSave(int32_t map, const char* name) {
    char* content = DsMap_SecureContent(map);
    const MMOwned<char> hold(content);
    if (content) LoadSave_WriteFile(name, content, (uint32_t)std::strlen(content));
    return 0;
}

int32_t DsMap_SecureLoad(const char* name) {
    char path[LOADSAVE_PATH_SIZE];
    if (LoadSave_MapSavePath(path, name) < 0 || !LoadSave_SaveFileExists(name)) return -1;
    uint32_t length = 0;
    uint8_t* bytes = LoadSave_ReadWholeFile(path, &length);
    const MMOwned<uint8_t> hold(bytes);
    return bytes ? DsMap_SecureDecode(bytes, length) : -1;
}

int32_t DsMap_SecureSaveBuffer(int32_t map, IBuffer* buffer) {
    if (!buffer) return -1;
    char* content = DsMap_SecureContent(map);
    const MMOwned<char> hold(content);
    if (!content) return -1;
    RValue text{};
    text.kind = KIND_UNDEFINED;
    RValue_SetString(&text, content);
    int32_t result = buffer->Write(buffer_text, &text);
    RValue_Free(&text);
    return result;
}

int32_t DsMap_SecureLoadBuffer(IBuffer* buffer) {
    if (!buffer || !buffer->m_data || buffer->m_position < 0 || buffer->m_position >= buffer->m_size) return -1;
    const int32_t start = buffer->m_position;
    const int32_t available = buffer->m_size - start;
    buffer->Seek(0, buffer->m_size);
    return DsMap_SecureDecode(buffer->m_data + start, available);
}

// Until the buffer table is linked in, no buffer index names a buffer.
