"""Writes the model the engine benchmark runs.

Usage: make_bench_model.py OUT_FILE
  conv.onnx: input images (float, 1x3x160x160); 3x3 convolution to 16 channels,
  ReLU; output feat (float, 1x16x160x160).
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

x = helper.make_tensor_value_info("images", TensorProto.FLOAT, [1, 3, 160, 160])
y = helper.make_tensor_value_info("feat", TensorProto.FLOAT, [1, 16, 160, 160])
w = numpy_helper.from_array(np.random.default_rng(0).standard_normal((16, 3, 3, 3)).astype(np.float32), "w")
nodes = [helper.make_node("Conv", ["images", "w"], ["c"], kernel_shape=[3, 3], pads=[1, 1, 1, 1]),
         helper.make_node("Relu", ["c"], ["feat"])]
model = helper.make_model(helper.make_graph(nodes, "conv", [x], [y], initializer=[w]),
                          opset_imports=[helper.make_opsetid("", 11)])
model.ir_version = 6
onnx.checker.check_model(model)
onnx.save(model, sys.argv[1])
