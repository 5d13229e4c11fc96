// Room records of saved games: the checks that walk a room record (and one layer record) without
// changing anything (the layers themselves are written and read by Room_Layers).
#pragma once

class CRoom;
class IBuffer;
class SaveCheck;

// False (reason in the check) when the record cannot be read back whole.
bool Room_CheckRecord(SaveCheck& check);
bool Room_CheckLayerRecord(SaveCheck& check);
