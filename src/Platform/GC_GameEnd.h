// The collector's step at the end of a game that runs script: the dispose functions of what is alive.
#pragma once

// End of a game, before its state is taken down: calls the dispose functions of every object still
// alive (each at most once, as the collections would), while the globals, buffers, files and
// containers the dispose functions may use still exist. No collection runs meanwhile. An error a
// dispose raises leaves as a script exception.
void GC_DisposeAlive();

// Set by GC_DisposeAlive until GC_Reset (and the next game's script table): the tables a dispose
// could fill (sequences, curves, time sources, containers, buffers...) are emptied after that call,
// so a dispose called later, even a built-in one, would leave an object of the ending game in the
// next game's tables. No dispose is called meanwhile.
bool GC_DisposesClosed();
void GC_OpenDisposes();
