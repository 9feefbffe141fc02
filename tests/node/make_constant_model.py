"""Writes an ONNX model whose outputs are fixed tensors, whatever its input.

Usage: make_constant_model.py MANIFEST OUT.onnx
MANIFEST lines: "input NAME C H W" once, then "output NAME C H W FILE" per
output, FILE holding C*H*W little-endian float32 values. Each output is
const * sigmoid(conv(input)) with zero weights and a large bias, so OpenCV DNN
runs it as ordinary layers and gives the stored values back.
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def main(manifest, out_path):
    nodes, inits, outputs = [], [], []
    source = None
    for line in open(manifest):
        parts = line.split()
        if not parts:
            continue
        if parts[0] == "input":
            name, c, h, w = parts[1], int(parts[2]), int(parts[3]), int(parts[4])
            source = (name, c, h, w)
            continue
        name, c, h, w, path = parts[1], int(parts[2]), int(parts[3]), int(parts[4]), parts[5]
        values = np.fromfile(path, dtype="<f4").reshape(1, c, h, w)
        stride = source[2] // h
        inits += [numpy_helper.from_array(np.zeros((c, source[1], stride, stride), np.float32),
                                          name + "_w"),
                  numpy_helper.from_array(np.full((c,), 40.0, np.float32), name + "_b"),
                  numpy_helper.from_array(values, name + "_c")]
        nodes += [helper.make_node("Conv", [source[0], name + "_w", name + "_b"], [name + "_one"],
                                   kernel_shape=[stride, stride], strides=[stride, stride]),
                  helper.make_node("Sigmoid", [name + "_one"], [name + "_s"]),
                  helper.make_node("Mul", [name + "_c", name + "_s"], [name])]
        outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, c, h, w]))
    inputs = [helper.make_tensor_value_info(source[0], TensorProto.FLOAT, [1, source[1],
                                                                           source[2], source[3]])]
    model = helper.make_model(helper.make_graph(nodes, "constant", inputs, outputs,
                                                initializer=inits),
                              opset_imports=[helper.make_opsetid("", 11)])
    model.ir_version = 6
    onnx.checker.check_model(model)
    onnx.save(model, out_path)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
