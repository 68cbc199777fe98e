// The installer's binding of the codec's file and console access: the
// machine layer's DOS calls, reads checked by s_read (retried or the run
// ended) and the Esc check of a long operation.
#pragma once

struct codec_io_ops;

const codec_io_ops* installer_codec_io();
