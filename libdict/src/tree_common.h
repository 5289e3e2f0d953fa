#pragma once
// Shared definitions of the ordered dictionaries (filled in with the height-balanced tree).
