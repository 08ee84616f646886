// Natural-language analysis: the library exists so that the binding can open it; the
// tokenizer class comes with word segmentation.
extern "C" __attribute__((visibility("default"))) int zr_naturallanguage_standin(void) { return 1; }
