#pragma once
// Module directors of the XML reader, the XML writer and the tag tokenizer;
// the program's top director adds them. Each is built on first use and lives
// until exit.
#include "framework/core/JQDirector.h"

cJQCOMDirector* JQGetXMLReaderDirector();     // id 0xCB6B39F6
cJQCOMDirector* JQGetXMLWriterDirector();     // id 0xCC7E8CD1
cJQCOMDirector* JQGetTagTokenizerDirector();  // id 0xFA2E78C2
