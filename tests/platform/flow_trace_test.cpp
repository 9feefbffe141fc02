#include "flow_trace/flow_trace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using quorvane::trace::FlowTrace;

namespace {

fs::path WriteWorkflow(const std::string& text) {
  fs::path p = fs::temp_directory_path() / ("workflow_" + std::to_string(::getpid()) + ".yaml");
  std::ofstream(p) << text;
  return p;
}

TEST(FlowTrace, CompletesOnlyWhenEveryDeclaredStepPassedInOrder) {
  fs::path wf = WriteWorkflow("flows:\n  svc: [parse, detect, answer]\n");
  FlowTrace& t = FlowTrace::GetInstance();
  t.Init(wf.string(), nullptr);
  EXPECT_EQ(t.DeclaredSteps("svc"), (std::vector<std::string>{"parse", "detect", "answer"}));

  t.ResetFlow("svc");
  for (const char* s : {"parse", "detect", "answer"}) t.Trace("svc", s, true);
  EXPECT_TRUE(t.CheckFlow("svc"));

  t.ResetFlow("svc");  // the previous run is forgotten
  t.Trace("svc", "parse", true);
  EXPECT_FALSE(t.CheckFlow("svc"));

  t.ResetFlow("svc");
  t.Trace("svc", "parse", true);
  t.Trace("svc", "answer", true);
  t.Trace("svc", "detect", true);
  EXPECT_FALSE(t.CheckFlow("svc"));

  t.ResetFlow("svc");
  t.Trace("svc", "parse", true);
  t.Trace("svc", "detect", false);
  EXPECT_FALSE(t.CheckFlow("svc"));

  // Undeclared flows pass while no step failed.
  t.ResetFlow("other");
  t.Trace("other", "a", true);
  EXPECT_TRUE(t.CheckFlow("other"));
  t.Trace("other", "b", false);
  EXPECT_FALSE(t.CheckFlow("other"));
  fs::remove(wf);
}

TEST(FlowTrace, BrokenOrMissingWorkflowNeverFailsTheCaller) {
  FlowTrace& t = FlowTrace::GetInstance();
  for (const std::string& text : {std::string("flows: [unclosed"), std::string("flows: 3\n"),
                                  std::string("flows:\n  svc: {a: 1}\n")}) {
    fs::path wf = WriteWorkflow(text);
    EXPECT_NO_THROW(t.Init(wf.string(), nullptr)) << text;
    EXPECT_TRUE(t.DeclaredSteps("svc").empty()) << text;
    fs::remove(wf);
  }
  EXPECT_NO_THROW(t.Init("/nonexistent/workflow.yaml", nullptr));
  EXPECT_NO_THROW(t.Init(fs::temp_directory_path().string() + "/", nullptr));  // a directory
  // A trace without any reset or init is simply recorded.
  t.Trace("never_reset", "x", true);
  EXPECT_TRUE(t.CheckFlow("never_reset"));
}

}  // namespace
