// Room records of saved games: the checks that walk a room record (and one layer record) without
// changing anything, and the layer system's saved-layer services.
#pragma once

class CRoom;
class IBuffer;
class SaveCheck;

// False (reason in the check) when the record cannot be read back whole.
bool Room_CheckRecord(SaveCheck& check);
bool Room_CheckLayerRecord(SaveCheck& check);

// Services of the layer system (stand-ins: no layers are written; a layer record is read past).
// Writes the layer count and the room's layer records.
void Layer_WriteSavedLayers(CRoom* room, IBuffer* buffer);
// Reads one layer record and rebuilds the layer and its elements in the room.
void Layer_ReadSavedLayer(CRoom* room, IBuffer* buffer);
