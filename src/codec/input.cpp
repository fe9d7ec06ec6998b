/*
 * Checksum and length of the packed file, zeroed before each counting pass.
 */
#include "codec/input.h"

uint16_t input_crc = 0;
uint32_t input_length = 0;
