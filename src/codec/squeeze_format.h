#pragma once
// The end symbol of a squeezed stream, shared by the encoder and the decoder.
constexpr int SQUEEZE_EOF = 256;
