"""Writes the tiny ONNX models the engine tests run.

Usage: make_tiny_models.py OUT_DIR
  add_mul.onnx: inputs a, b (float, 1x3); outputs sum = a + b, prod = a * b.
  scale.onnx:   input x (float, 1x2x2x2); output y = 2 * x.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)])
    model.ir_version = 6
    onnx.checker.check_model(model)
    onnx.save(model, path)


def add_mul(path):
    a = helper.make_tensor_value_info("a", TensorProto.FLOAT, [1, 3])
    b = helper.make_tensor_value_info("b", TensorProto.FLOAT, [1, 3])
    s = helper.make_tensor_value_info("sum", TensorProto.FLOAT, [1, 3])
    p = helper.make_tensor_value_info("prod", TensorProto.FLOAT, [1, 3])
    nodes = [helper.make_node("Add", ["a", "b"], ["sum"]),
             helper.make_node("Mul", ["a", "b"], ["prod"])]
    save(helper.make_graph(nodes, "add_mul", [a, b], [s, p]), path)


def scale(path):
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 2, 2, 2])
    y = helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, 2, 2, 2])
    two = numpy_helper.from_array(np.array([2.0], dtype=np.float32), "two")
    nodes = [helper.make_node("Mul", ["x", "two"], ["y"])]
    save(helper.make_graph(nodes, "scale", [x], [y], initializer=[two]), path)


if __name__ == "__main__":
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    add_mul(os.path.join(out, "add_mul.onnx"))
    scale(os.path.join(out, "scale.onnx"))
