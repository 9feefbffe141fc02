"""Writes an ONNX model that answers every input with fixed output tensors.

Usage: make_constant_model.py MANIFEST OUT.onnx
  MANIFEST: one line per tensor, "input NAME D0 D1 ..." for the model input
  and "output NAME FILE D0 D1 ..." for each output, FILE holding the output's
  float32 values (little-endian, C order).

Each output is its constant plus zero times a slice of the input, so that
every output depends on the input (engines run only what the input reaches)
and no broadcasting is needed: the slice [1, 1, H, W] of the input is
repeated along the channels to the output's shape.
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def main(manifest, out_path):
    nodes, inits, outputs = [], [], []
    graph_input = None
    zero = numpy_helper.from_array(np.array([0.0], dtype=np.float32), "zero")
    inits.append(zero)
    with open(manifest) as f:
        lines = [line.split() for line in f if line.strip()]
    for parts in lines:
        if parts[0] == "input":
            name, dims = parts[1], [int(d) for d in parts[2:]]
            graph_input = helper.make_tensor_value_info(name, TensorProto.FLOAT, dims)
            input_name = name
    for i, parts in enumerate(lines):
        if parts[0] != "output":
            continue
        name, path, dims = parts[1], parts[2], [int(d) for d in parts[3:]]
        values = np.fromfile(path, dtype="<f4").reshape(dims)
        b, c, h, w = dims
        const = f"const_{i}"
        inits.append(numpy_helper.from_array(values.astype(np.float32), const))
        for key, vals in (("starts", [0, 0, 0, 0]), ("ends", [b, 1, h, w]),
                          ("axes", [0, 1, 2, 3])):
            inits.append(numpy_helper.from_array(np.array(vals, dtype=np.int64), f"{key}_{i}"))
        nodes.append(helper.make_node("Slice", [input_name, f"starts_{i}", f"ends_{i}",
                                                f"axes_{i}"], [f"slice_{i}"]))
        nodes.append(helper.make_node("Mul", [f"slice_{i}", "zero"], [f"zero_{i}"]))
        nodes.append(helper.make_node("Concat", [f"zero_{i}"] * c, [f"zeros_{i}"], axis=1))
        nodes.append(helper.make_node("Add", [f"zeros_{i}", const], [name]))
        outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, dims))
    graph = helper.make_graph(nodes, "constant_outputs", [graph_input], outputs,
                              initializer=inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)])
    model.ir_version = 6
    onnx.checker.check_model(model)
    onnx.save(model, out_path)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
