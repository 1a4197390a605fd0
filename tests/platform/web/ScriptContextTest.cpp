/*
 * Drives ScriptContext through evaluation, globals, native callbacks, exceptions, concurrent calls
 * and runaway scripts. Values go in as Value, Array or Dictionary, and results come back as
 * ScriptValue, which toValue() converts for comparison. Each test makes its own context, so
 * globals, native functions and exception handlers set in one test do not reach the next.
 */
#include "platform/runtime/ClassRegistry.h"
#include "platform/web/ScriptContext.h"

#include <gtest/gtest.h>
#include <thread>

using namespace platform;

TEST(ScriptContext, EvaluatesAndReadsAndSetsGlobals) {
    auto context = ScriptContext::create();
    EXPECT_EQ(context->evaluateScript("var answer = 6 * 7; answer").toValue(), Value(42));
    EXPECT_EQ(context->objectForKeyedSubscript("answer").toValue(), Value(42));
    context->setObjectForKeyedSubscript(Value(Dictionary{{"name", "k"}, {"list", Array{1, true}}}), "config");
    // The list has two elements, so "k" + 2 gives "k2"; a list that did not arrive with a
    // script-visible length would give another string.
    EXPECT_EQ(context->evaluateScript("config.name + config.list.length").toValue(), Value("k2"));
    EXPECT_TRUE(context->objectForKeyedSubscript("missing").isUndefined());
}

TEST(ScriptContext, NativeFunctionGetsConvertedArgumentsAndCanCallBack) {
    auto context = ScriptContext::create();
    Array received;
    context->setConvertedFunction("nativeAdd", [&](const Array& arguments) {
        received = arguments;
        return Value(arguments[0].doubleValue() + arguments[1].doubleValue());
    });
    // The native function returns 2 + 3.5 = 5.5 to the script, which doubles it to 11.
    EXPECT_EQ(context->evaluateScript("nativeAdd(2, 3.5) * 2").toValue(), Value(11));
    EXPECT_EQ(received, (Array{2, 3.5}));

    // A callback handed to native code is kept and called later with Values.
    ScriptValue kept;
    // Unlike setConvertedFunction, this form hands over ScriptValues, so the script function stays
    // callable after remember() has returned.
    context->setFunction("remember", [&](const std::vector<ScriptValue>& arguments) {
        kept = arguments.at(0);
        return Value();
    });
    context->evaluateScript("var got = null; remember(function (r) { got = r.status_code + ':' + r.response; });");
    ASSERT_TRUE(kept.isFunction());
    kept.callWithArguments({Dictionary{{"status_code", 200}, {"response", "ok"}}});
    EXPECT_EQ(context->objectForKeyedSubscript("got").toValue(), Value("200:ok"));
}

TEST(ScriptContext, CallsGlobalFunctionWithValueArguments) {
    auto context = ScriptContext::create(VirtualMachine::create());
    context->evaluateScript("function ZORO_Chronicle(commands) { return commands.length + ':' + commands[0].beacon.t; }");
    // The outer Array is the argument list and the inner one is the single argument, commands. It
    // holds one dictionary, hence length 1 and t 1.5.
    EXPECT_EQ(context->callFunction("ZORO_Chronicle", Array{Value(Array{Dictionary{{"beacon", Dictionary{{"t", 1.5}}}}})}).toValue(),
              Value("1:1.5"));
    EXPECT_TRUE(context->callFunction("noSuchFunction", {}).isUndefined());
}

TEST(ScriptContext, ExceptionsReachTheHandlerOrAreKept) {
    auto context = ScriptContext::create();
    context->evaluateScript("throw new RangeError('out of range')");
    ASSERT_TRUE(context->exception());
    EXPECT_EQ(context->exception()->name, "RangeError");
    // Cleared here so that the last check of the test can show that exceptions given to a handler
    // are not also kept on the context.
    context->clearException();

    std::vector<ScriptException> seen;
    context->setExceptionHandler([&](ScriptContext&, const ScriptException& e) { seen.push_back(e); });
    EXPECT_TRUE(context->evaluateScript("undefinedFunction()").isUndefined());
    context->evaluateScript("this is not javascript");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].name, "ReferenceError");
    EXPECT_EQ(seen[1].name, "SyntaxError");
    EXPECT_FALSE(context->exception());
}

TEST(ScriptContext, SafeFromManyThreads) {
    auto context = ScriptContext::create();
    context->evaluateScript("var counter = 0; function bump() { return ++counter; }");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // The increment reads and then writes the counter, so overlapping calls could lose
            // updates; only 4 * 200 = 800 shows that none were lost.
            for (int i = 0; i < 200; ++i) context->callFunction("bump", {});
        });
    // All threads must finish before the counter is read, and destroying a std::thread that is
    // still joinable would end the process.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(context->objectForKeyedSubscript("counter").toValue(), Value(800));
}

TEST(ScriptContext, LookedUpByName) {
    auto context = std::dynamic_pointer_cast<ScriptContext>(ClassRegistry::shared().createInstance("JSContext"));
    ASSERT_TRUE(context);
    EXPECT_EQ(context->evaluateScript("'a' + 1").toValue(), Value("a1"));
    EXPECT_TRUE(ClassRegistry::shared().hasClass("JSVirtualMachine"));
}

TEST(ScriptContext, AScriptPastTheTimeLimitIsEndedAndTheContextStaysUsable) {
    auto context = ScriptContext::create();
    std::vector<ScriptException> seen;
    context->setExceptionHandler([&](ScriptContext&, const ScriptException& e) { seen.push_back(e); });
    // The end cannot be caught by the script itself.
    EXPECT_TRUE(context->evaluateScript("var caught = false; try { while (true) {} } catch (e) { caught = true; }").isUndefined());
    context->evaluateScript("function spin() { for (;;) {} }");
    // The limit has to cover functions called from native code as well as evaluated scripts.
    EXPECT_TRUE(context->callFunction("spin", {}).isUndefined());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].terminated);
    EXPECT_TRUE(seen[1].terminated);
    // The script set this to false before looping, so false means its catch block never ran and
    // that earlier globals outlive the termination.
    EXPECT_EQ(context->objectForKeyedSubscript("caught").toValue(), Value(false));
    // An ordinary error after two terminations checks that the terminated flag describes each
    // exception and does not stick to the context.
    context->evaluateScript("throw new Error('plain')");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_FALSE(seen[2].terminated);
    EXPECT_EQ(context->evaluateScript("6 * 7").toValue(), Value(42));
}
