# The XML answer loader of the service clients.
norvane_add_bench(bench_xml SOURCES ${CMAKE_CURRENT_LIST_DIR}/XmlAnswerBench.cpp LIBS norvane_services)
