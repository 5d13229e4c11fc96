// The network built-in family (sockets, servers, connects, sends, resolve, configuration).
#pragma once

// Clears the socket table and registers the 17 network built-ins.
void Network_RegisterFunctions();
