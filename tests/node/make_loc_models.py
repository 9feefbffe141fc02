"""Writes the two localiser models of the node process test.

Usage: make_loc_models.py OUT_DIR KEYPOINTS.f32 DESCRIPTORS.f32 K
  KEYPOINTS.f32:   K x 2 float32, the keypoints (x, y in [-1, 1]) to report.
  DESCRIPTORS.f32: K x 256 float32, their descriptors.
  dedode_detect.onnx:      image (1x3x784x784) -> keypoints (1xKx2), conf (1xK)
  dedode_description.onnx: image, keypoints -> description (1xKx256)
Each output is a slice of its input times zero plus the stored values, so the
models read their inputs as a real model would.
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


def const(name, array):
    return numpy_helper.from_array(np.ascontiguousarray(array), name)


def detector(path, kp):
    k = kp.shape[0]
    image = helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, 784, 784])
    out_kp = helper.make_tensor_value_info("keypoints", TensorProto.FLOAT, [1, k, 2])
    out_conf = helper.make_tensor_value_info("conf", TensorProto.FLOAT, [1, k])
    init = [const("zero", np.zeros([1], np.float32)),
            const("kp", kp.reshape(1, 2 * k).astype(np.float32)),
            const("conf_v", np.full([1, k], 0.9, np.float32)),
            const("starts", np.array([0], np.int64)),
            const("ends2k", np.array([2 * k], np.int64)),
            const("endsk", np.array([k], np.int64)),
            const("axes", np.array([1], np.int64)),
            const("kp_shape", np.array([1, k, 2], np.int64))]
    nodes = [helper.make_node("Flatten", ["image"], ["flat"], axis=1),
             helper.make_node("Slice", ["flat", "starts", "ends2k", "axes"], ["part"]),
             helper.make_node("Mul", ["part", "zero"], ["nothing"]),
             helper.make_node("Add", ["nothing", "kp"], ["kp_flat"]),
             helper.make_node("Reshape", ["kp_flat", "kp_shape"], ["keypoints"]),
             helper.make_node("Slice", ["flat", "starts", "endsk", "axes"], ["part_k"]),
             helper.make_node("Mul", ["part_k", "zero"], ["nothing_k"]),
             helper.make_node("Add", ["nothing_k", "conf_v"], ["conf"])]
    save(helper.make_graph(nodes, "detector", [image], [out_kp, out_conf], initializer=init), path)


def description(path, desc):
    k = desc.shape[0]
    image = helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, 784, 784])
    kp = helper.make_tensor_value_info("keypoints", TensorProto.FLOAT, [1, k, 2])
    out = helper.make_tensor_value_info("description", TensorProto.FLOAT, [1, k, 256])
    init = [const("w", np.zeros([2, 256], np.float32)),
            const("zero", np.zeros([1], np.float32)),
            const("starts", np.array([0], np.int64)),
            const("ends", np.array([256 * k], np.int64)),
            const("axes", np.array([1], np.int64)),
            const("d_shape", np.array([1, k, 256], np.int64)),
            const("d", desc.reshape(1, k, 256).astype(np.float32))]
    nodes = [helper.make_node("Flatten", ["image"], ["flat"], axis=1),
             helper.make_node("Slice", ["flat", "starts", "ends", "axes"], ["part"]),
             helper.make_node("Reshape", ["part", "d_shape"], ["part3"]),
             helper.make_node("Mul", ["part3", "zero"], ["from_image"]),
             helper.make_node("MatMul", ["keypoints", "w"], ["from_keypoints"]),
             helper.make_node("Add", ["from_image", "from_keypoints"], ["nothing"]),
             helper.make_node("Add", ["nothing", "d"], ["description"])]
    save(helper.make_graph(nodes, "description", [image, kp], [out], initializer=init), path)


if __name__ == "__main__":
    out, kp_path, desc_path, k = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    os.makedirs(out, exist_ok=True)
    kp = np.fromfile(kp_path, dtype="<f4").reshape(k, 2)
    desc = np.fromfile(desc_path, dtype="<f4").reshape(k, 256)
    detector(os.path.join(out, "dedode_detect.onnx"), kp)
    description(os.path.join(out, "dedode_description.onnx"), desc)
